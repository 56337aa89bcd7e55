#include "monitor/station.h"

#include "model/playlist.h"
#include "model/server_entry.h"
#include "model/setting_keys.h"
#include "model/text.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <future>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "monitor/station_hosts.h"
#include "monitor/station_internal.h"
#include "probe/probe_loop.h"

namespace zarnik {

using namespace station_detail;

Station::Station(StationOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock_),
      hosts_(std::make_unique<Hosts>(*this)),
      settings_(std::make_unique<SettingsApplier>(*hosts_, options_.stationDir)),
      cycle_(std::make_unique<CheckCycle>(
          *hosts_, CycleOptions{options_.probeGapMs, options_.loopSpreadMs, options_.probe})),
      publishers_(std::make_unique<Publishers>(
          *hosts_, PublisherOptions{options_.logsDir, options_.logServiceWaitSeconds})),
      web_(std::make_unique<WebServiceControl>(
          *hosts_,
          WebControlOptions{options_.stationDir, options_.webBindAddress, options_.webMediaRoot})),
      alerts_(std::make_unique<AlertWebhook>()) {
    snapshot_ = std::make_shared<const StationSnapshot>();
    thread_ = std::thread([this] { threadMain(); });
}

Station::~Station() {
    close();
    {
        std::unique_lock lock(workersMutex_);
        workersCv_.wait(lock, [this] { return workers_ == 0; });
    }
    // Probes cancelled at close-down end here, while everything they report to still stands.
    cycle_->stopEngine();
    {
        std::lock_guard lock(queueMutex_);
        stopThread_ = true;
    }
    queueCv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------------------------------------
// What the parts keep, for the front ends

AppSettings Station::settings() const {
    return settings_->settings();
}
void Station::setSettings(const AppSettings& s) {
    settings_->set(s);
}
int Station::touchInterval() const {
    return settings_->touchInterval();
}
ListTotals Station::totals() const {
    return cycle_->totals();
}
SongHistory Station::history() const {
    return cycle_->history();
}
std::filesystem::path Station::currentLogPath() const {
    return publishers_->currentLogPath();
}
std::string Station::lastAlert() const {
    return alerts_->lastAlert();
}
int Station::countdownFrame() const {
    return countdownFrame_.load();
}
bool Station::cycleBusy() const {
    return cycle_->busy();
}
int Station::skippedStarts() const {
    return cycle_->skippedStarts();
}
bool Station::logBusy() const {
    return publishers_->logBusy();
}
std::uint64_t Station::logReportsStarted() const {
    return publishers_->logReportsStarted();
}
void Station::cancelProbes() {
    cycle_->cancelProbes();
}
bool Station::startWebService() {
    return web_->start(settings());
}
void Station::stopWebService() {
    web_->stop();
}
std::string Station::webServiceError() const {
    return web_->error();
}
int Station::webServicePort() const {
    return web_->port();
}
std::string Station::mediaStatus() const {
    return web_->mediaStatus();
}
WebHost& Station::webHost() {
    return web_->host();
}

// ---------------------------------------------------------------------------------------------
// Station thread

bool Station::onStationThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void Station::post(std::function<void()> fn) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(fn));
    }
    queueCv_.notify_all();
}

void Station::call(const std::function<void()>& fn) {
    if (onStationThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    post([&] {
        fn();
        done.set_value();
    });
    future.wait();
}

void Station::threadMain() {
    // The next tick's time while ticking; time_point::min() while not.
    auto nextTick = SteadyClock::time_point::min();
    std::unique_lock lock(queueMutex_);
    for (;;) {
        if (stopThread_ && queue_.empty()) return;
        auto now = SteadyClock::now();
        if (publishAt_ <= now) {
            publishAt_ = SteadyClock::time_point::max();
            lock.unlock();
            publish();
            lock.lock();
            continue;
        }
        const bool ticking = clock_->selfTicking() && loggingOn_.load() && !closing_.load();
        if (!ticking) {
            nextTick = SteadyClock::time_point::min();
        } else if (nextTick == SteadyClock::time_point::min()) {
            nextTick = now + std::chrono::seconds(1);
        }
        if (ticking && now >= nextTick) {
            lock.unlock();
            // Timed from when it was due: a tick that runs late on a busy machine does not
            // push the end of the cycle it starts past the next tick, which stays on time.
            onCheckTimer(nextTick);
            lock.lock();
            nextTick += std::chrono::seconds(1);
            // After a long stall tick on from now instead of catching up in a burst.
            if (nextTick < SteadyClock::now()) nextTick = SteadyClock::now();
            continue;
        }
        if (queue_.empty()) {
            // Not ticking: wake now and then, as logging may have been switched on from this
            // thread.
            const auto until =
                std::min(publishAt_, ticking ? nextTick : now + std::chrono::milliseconds(200));
            queueCv_.wait_until(lock, until, [this] { return stopThread_ || !queue_.empty(); });
            continue;
        }
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// Worker threads

void Station::workerDone() {
    // Last touch of the station by a worker: the destructor waits for this count.
    std::lock_guard lock(workersMutex_);
    --workers_;
    workersCv_.notify_all();
}

bool Station::waitIdle(int timeoutMs) {
    std::unique_lock lock(workersMutex_);
    return workersCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return busyServices_ == 0; });
}

void Station::view(const std::function<void(StationView&)>& fn) {
    // Whatever a front end hears of is a change every reader of the snapshot sees too.
    requestPublish();
    if (options_.view) fn(*options_.view);
}

// ---------------------------------------------------------------------------------------------
// The published snapshot

SnapshotPtr Station::snapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

SnapshotPtr Station::freshSnapshot() {
    call([this] {
        bool pending = false;
        {
            std::lock_guard lock(queueMutex_);
            pending = publishAt_ != SteadyClock::time_point::max();
        }
        if (pending) publishNow();
    });
    return snapshot();
}

void Station::requestPublish() {
    {
        std::lock_guard lock(queueMutex_);
        if (publishAt_ != SteadyClock::time_point::max()) return;
        publishAt_ = SteadyClock::now() + std::chrono::milliseconds(kPublishDelayMs);
    }
    queueCv_.notify_all();
}

void Station::publishNow() {
    {
        std::lock_guard lock(queueMutex_);
        publishAt_ = SteadyClock::time_point::max();
    }
    publish();
}

void Station::publish() {
    const SnapshotPtr last = snapshot();
    auto next = std::make_shared<StationSnapshot>();
    next->serial = last->serial + 1;
    std::vector<RowHandle> rows = list_.rows();
    std::vector<std::uint64_t> generations;
    generations.reserve(rows.size());
    next->rows.reserve(rows.size());
    // Where each row stood in the last snapshot: mostly where it stands now; the map is built
    // only when a row moved.
    std::unordered_map<const ServerRow*, std::size_t> before;
    const auto lastIndex = [&](std::size_t at, const ServerRow* row) -> std::size_t {
        if (at < publishedRows_.size() && publishedRows_[at].get() == row) return at;
        if (before.empty()) {
            before.reserve(publishedRows_.size());
            for (std::size_t i = 0; i < publishedRows_.size(); ++i)
                before.emplace(publishedRows_[i].get(), i);
        }
        const auto it = before.find(row);
        return it == before.end() ? publishedRows_.size() : it->second;
    };
    constexpr auto kStatus = static_cast<std::size_t>(Column::Status);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const RowHandle& row = rows[at];
        std::lock_guard guard(row->listGuard);
        generations.push_back(row->generation);
        // The row's last published form, unless it was re-addressed since.
        const std::size_t i = lastIndex(at, row.get());
        const SnapshotRowPtr* previous =
            i < publishedRows_.size() && publishedGenerations_[i] == row->generation
                ? &last->rows[i]
                : nullptr;
        if (previous && row->entry.probeState == "CHECK") {
            // A probe at work clears figures before it reads new ones: readers get the row's
            // last finished reading instead, with the Status cell saying it is being checked.
            const std::string& status = row->cell(Column::Status);
            if ((*previous)->cells[kStatus] == status) {
                next->rows.push_back(*previous);
            } else {
                auto held = std::make_shared<SnapshotRow>(**previous);
                held->cells[kStatus] = status;
                next->rows.push_back(std::move(held));
            }
            continue;
        }
        const SnapshotRow* p = previous ? previous->get() : nullptr;
        const bool sameEntry = p && *p->entry == row->entry;
        if (sameEntry && p->cells == row->cells && p->icon == row->icon && p->id == row->id) {
            // Unchanged since the last snapshot: both share it.
            next->rows.push_back(*previous);
            continue;
        }
        auto fresh = std::make_shared<SnapshotRow>();
        fresh->entry = sameEntry ? p->entry : std::make_shared<const ServerEntry>(row->entry);
        fresh->cells = row->cells;
        fresh->icon = row->icon;
        fresh->id = row->id;
        next->rows.push_back(std::move(fresh));
    }
    next->defaultServer = list_.defaultServer();
    next->touchInterval = publishedTouchInterval_;
    next->logging = loggingOn_.load();
    next->cycleTick = cycleTick_.load();
    cycle_->fill(*next);
    {
        std::lock_guard lock(statusMutex_);
        next->serviceWords = {webStatus_, scriptStatus_, logStatus_, ftpStatus_};
        next->statusLine = statusLine_;
    }
    next->currentLogPath = publishers_->currentLogPath().string();
    publishedRows_ = std::move(rows);
    publishedGenerations_ = std::move(generations);
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    if (options_.view) options_.view->published();
}

void Station::setTotals(const ListTotals& t) {
    call([&] {
        cycle_->setTotals(t);
        publishNow();
    });
}

SnapshotPtr Station::publishEndOfCycle() {
    SnapshotPtr published;
    call([&] {
        publishNow();
        published = snapshot();
    });
    return published;
}

#define ZARNIK_STATUS_WORD(Getter, member)  \
    std::string Station::Getter() const {   \
        std::lock_guard lock(statusMutex_); \
        return member;                      \
    }
ZARNIK_STATUS_WORD(webStatus, webStatus_)
ZARNIK_STATUS_WORD(ftpStatus, ftpStatus_)
ZARNIK_STATUS_WORD(scriptStatus, scriptStatus_)
ZARNIK_STATUS_WORD(logStatus, logStatus_)
#undef ZARNIK_STATUS_WORD

void Station::serviceError(ServiceKind kind) {
    {
        std::lock_guard lock(statusMutex_);
        serviceFailing_[static_cast<std::size_t>(kind)] = true;
    }
    setStatusLine(kServiceErrorText);
    setCountdownFrame(9);
}

void Station::setServiceWord(ServiceKind kind, const std::string& word, bool progress) {
    bool changed = false, failed = false;
    {
        std::lock_guard lock(statusMutex_);
        std::string& member = kind == ServiceKind::Web      ? webStatus_
                              : kind == ServiceKind::Ftp    ? ftpStatus_
                              : kind == ServiceKind::Script ? scriptStatus_
                                                            : logStatus_;
        changed = member != word;
        member = word;
        // The word that follows a service error names the failure, even when it repeats one.
        if (!progress)
            failed = std::exchange(serviceFailing_[static_cast<std::size_t>(kind)], false);
    }
    requestPublish();
    if (failed) view([&](StationView& v) { v.serviceFailed(kind, word); });
    if (!progress) {
        const char* name = kind == ServiceKind::Web      ? "web service"
                           : kind == ServiceKind::Ftp    ? "FTP publisher"
                           : kind == ServiceKind::Script ? "script service"
                                                         : "log service";
        alerts_->serviceWord(name, word, failed, alertSettingsOf(settings(), options_.stationDir),
                             clock_->now());
    }
    if (changed) view([&](StationView& v) { v.serviceStatus(kind, word, progress); });
}

void Station::setStatusProgress(const std::string& text) {
    {
        // Progress comes once per chunk read; the view hears of it once.
        std::lock_guard lock(statusMutex_);
        if (statusLine_ == text) return;
        statusLine_ = text;
    }
    view([&](StationView& v) { v.statusProgress(text); });
}

std::string Station::statusLineText() const {
    std::lock_guard lock(statusMutex_);
    return statusLine_;
}

void Station::setStatusLine(const std::string& text) {
    {
        std::lock_guard lock(statusMutex_);
        statusLine_ = text;
    }
    view([&](StationView& v) { v.statusLine(text); });
}

void Station::setCountdownFrame(int frame) {
    if (frame < 0 || frame > 10) return;
    countdownFrame_.store(frame);
    view([&](StationView& v) { v.countdownFrame(frame); });
    if (settings().SysDisp == 1)
        view([&](StationView& v) { v.trayIcon(TrayIconSet::Countdown, frame); });
}

std::string Station::serviceWordOf(ServiceKind kind) const {
    switch (kind) {
        case ServiceKind::Web:
            return webStatus();
        case ServiceKind::Script:
            return scriptStatus();
        case ServiceKind::LogService:
            return logStatus();
        case ServiceKind::Ftp:
            break;
    }
    return ftpStatus();
}

void Station::showTrayMode(int mode) {
    switch (mode) {
        case 0:
            view([](StationView& v) { v.trayIcon(TrayIconSet::Program, 0); });
            break;
        case 2: {
            std::size_t offline = 0;
            const auto rows = list_.rows();
            for (const auto& row : rows) {
                std::lock_guard guard(row->listGuard);
                if (row->entry.status == "Offline") ++offline;
            }
            const int icon = offline == 0             ? kAllOnline
                             : offline == rows.size() ? kAllOffline
                                                      : kSomeOffline;
            view([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
            break;
        }
        case 3: {
            const double p = cycle_->listenerPercent();
            if (std::isnan(p) || p < 0) break;
            const int level = p >= 98 ? 14 : static_cast<int>(p / 7);
            view([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, level); });
            break;
        }
        default:
            break;  // mode 1 shows the countdown from its next frame
    }
}

void Station::cycleSummed(const CycleSums& sums) {
    if (!sums.changed) return;
    const SettingsPtr settings = settings_->current();
    const AppSettings& s = *settings;
    const double p = sums.percent;
    if (s.SysDisp == 3 && !std::isnan(p) && p >= 0) {
        const int k = p >= 98 ? 14 : static_cast<int>(p / 7);
        view([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, k); });
    }
    if (s.SysDisp == 2) {
        const int icon = sums.offline == 0                                     ? kAllOnline
                         : static_cast<std::size_t>(sums.offline) == sums.rows ? kAllOffline
                                                                               : kSomeOffline;
        view([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
    }
    // Offline servers while the window is hidden in the tray.
    if (sums.offline > 0 && s.Ebm && options_.view && !options_.view->windowShown()) {
        char text[96];
        std::snprintf(text, sizeof text, "There were %d server(s) found to be offline.",
                      sums.offline);
        view([&](StationView& v) {
            // Shown until shortly before the next cycle; never for a negative time.
            v.trayBalloon(text, "Server Problem", BalloonIcon::Warning,
                          std::max(1, s.TouchInterval - 3));
        });
    }
    const std::string field = pairText(sums.listeners, sums.capacity);
    view([&](StationView& v) {
        v.listenerField(field);
        v.trayTip("Zarnik - (" + field + " listeners)");
    });
}

// ---------------------------------------------------------------------------------------------
// Start/Stop Log, the one-second tick and the start of cycles and reports

void Station::toggleLogging() {
    call([this] {
        if (closing_.load()) return;
        if (!loggingOn_.load()) {
            const AppSettings s = settings();
            cycleTick_.store(0);
            logTick_.store(s.OnlineLogTouchInterval - 10);
            // The first cycle runs before the first tick; its songs need a time too.
            clockNow_.store(static_cast<std::int32_t>(clock_->now()));
            loggingOn_.store(true);
            view([](StationView& v) { v.logging(true); });
            // Before the first cycle runs, so that a service error of that cycle (frame 9) is
            // not painted over.
            setCountdownFrame(0);
            publishNow();
            startService([this, due = SteadyClock::now(), now = settings_->current()] {
                cycle_->run(due, now);
            });
        } else {
            cycle_->cancelProbes();
            loggingOn_.store(false);
            view([](StationView& v) { v.logging(false); });
            setCountdownFrame(10);
        }
        publishNow();
    });
}

void Station::tick() {
    call([this] {
        if (loggingOn_.load() && !closing_.load()) onCheckTimer(SteadyClock::now());
    });
}

void Station::cycleSoon() {
    call([this] { cycleTick_.store(settings().TouchInterval - 1); });
}

void Station::onCheckTimer(SteadyClock::time_point due) {
    const AppSettings s = settings();
    // The time-based totals.
    clockNow_.store(static_cast<std::int32_t>(clock_->now()));
    cycle_->tickTotals();
    // With Ssd on, the totals also go to the session file now and then, off this thread and
    // off the cycle's, so that a crash loses at most a minute of them.
    if (s.Ssd && options_.store && ++statsSaveTick_ >= options_.statsSaveSeconds) {
        statsSaveTick_ = 0;
        if (!statsSaving_.exchange(true)) {
            startService([this] {
                saveStatistics();
                statsSaving_.store(false);
            });
        }
    }
    // The pages' refresh interval follows the ticks.
    publishedTouchInterval_ = s.TouchInterval;
    // The countdown picture, unless a service error is on show.
    if (statusLineText() != kServiceErrorText && s.TouchInterval > 0) {
        const int p = static_cast<int>(100.0 * cycleTick_.load() / s.TouchInterval);
        if (p >= 0) setCountdownFrame(countdownFrameFor(p));
    }
    // A cycle when due.
    if (cycleTick_.load() >= s.TouchInterval) {
        cycleTick_.store(0);
        // The rows' finished readings are published before any of them is marked for checking,
        // so that readers keep seeing them while the probes run.
        publishNow();
        startService([this, due, now = settings_->current()] { cycle_->run(due, now); });
    }
    // The web service's user count.
    {
        const int clients = web_->clientCount();
        std::lock_guard lock(statusMutex_);
        if (webStatus_.find("Enabled") != std::string::npos) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "Enabled (%d/%d Users)", clients, s.WebAdminMaxUser);
            webStatus_ = buf;
        }
    }
    // A log-service report when due.
    if (logTick_.load() >= s.OnlineLogTouchInterval) {
        logTick_.store(0);
        publishers_->startLogReport();
    }
    logTick_.fetch_add(1);
    cycleTick_.fetch_add(1);
    publishNow();
}

bool Station::startService(std::function<void()> job) {
    {
        std::lock_guard lock(workersMutex_);
        ++workers_;
        ++busyServices_;
    }
    try {
        std::thread([this, job = std::move(job)] {
            job();
            {
                std::lock_guard lock(workersMutex_);
                --busyServices_;
            }
            workerDone();
        }).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(workersMutex_);
            --busyServices_;
        }
        workerDone();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The probes' host: rows, AuthList, credentials, the default row's song

std::string Station::authListGet(const std::string& key, const std::string& def) {
    return options_.store ? options_.store->authListGet(key, def) : def;
}

void Station::authListSet(const std::string& key, const std::string& value) {
    if (options_.store) options_.store->authListSet(key, value);
}

void Station::probeSong(const RowHandle& row, const std::string& currentSong) {
    // Only the default row's song counts; comparing handles keeps this cheap for long lists.
    const int def = list_.defaultServer();
    if (def < 0 || list_.row(static_cast<std::size_t>(def)) != row) return;
    int colour = -1;
    if (!cycle_->takeDefaultSong(currentSong, colour)) return;
    view([&](StationView& v) {
        v.nowPlaying(currentSong);
        v.trackColour(colour);
    });
}

void Station::rowUpdated(const RowHandle& row) {
    view([&](StationView& v) { v.rowChanged(row); });
}

// ---------------------------------------------------------------------------------------------
// List commands of every front end, each run on the station thread and saved

bool Station::save() {
    bool saved = true;
    call([&] {
        // Every list command ends here: its change is published at once.
        publishNow();
        saveFailure_.clear();
        if (!options_.store) return;
        std::lock_guard lock(saveMutex_);
        const AppSettings s = settings();
        const ListTotals t = totals();
        saved = options_.store->save(s, list_, t, &saveFailure_);
        if (!saved && saveFailure_.empty()) saveFailure_ = "the files could not be written";
    });
    return saved;
}

void Station::saveStatistics() {
    std::lock_guard lock(saveMutex_);
    // Closing down saves everything once more right after.
    if (closing_.load() || !options_.store) return;
    const AppSettings s = settings();
    if (!s.Ssd) return;
    const ListTotals t = totals();
    options_.store->saveSession(s, list_, t);
}

bool Station::removeServer(int index) {
    bool removed = false;
    call([&] {
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) return;
        removed = list_.remove(static_cast<std::size_t>(index));
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return removed;
}

ServerList::AddResult Station::addServer(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full ||
            result == ServerList::AddResult::Invalid)
            return;
        if (result == ServerList::AddResult::Added) {
            view([](StationView& v) { v.listChanged(); });
        } else {
            // A listed address from the web page only scrolls the list to its top.
            view([](StationView& v) { v.showRow(0); });
        }
        save();
    });
    return result;
}

ServerList::EditResult Station::editServer(int index, const std::string& text) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        const std::string address = normalizeAddress(text);
        if (address.empty()) {
            result = ServerList::EditResult::Empty;
            return;
        }
        if (addressProblem(address)) {
            result = ServerList::EditResult::Invalid;
            return;
        }
        int at = -1;
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) {
            // An index no row has changes no row; a listed text is still shown.
            at = list_.find(normalizeAddress(text));
            result = ServerList::EditResult::NoSuchRow;
            if (at >= 0) view([](StationView& v) { v.showRow(0); });
            save();
            return;
        }
        result = list_.edit(static_cast<std::size_t>(index), text, true, &at);
        if (result == ServerList::EditResult::Edited) {
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        } else if (result == ServerList::EditResult::Duplicate) {
            view([](StationView& v) { v.showRow(0); });
        }
        save();
    });
    return result;
}

bool Station::setDefaultServer(int index) {
    bool ok = false;
    call([&] {
        if (index < 0) return;
        ok = list_.setDefault(static_cast<std::size_t>(index));
        if (!ok) return;
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return ok;
}

std::int32_t Station::query(int selector, int row) {
    const SnapshotPtr snap = freshSnapshot();
    const auto count = static_cast<std::int64_t>(snap->servers.size());
    const bool validRow = row >= 0 && row < count;
    auto field = [&](std::string ServerEntry::*member) -> std::int32_t {
        return clampToInt32(leadingDigits(snap->servers[static_cast<std::size_t>(row)].*member));
    };
    switch (selector) {
        case 0:
            return clampToInt32(leadingDigits(hexText(kVersion)));
        case 100:
            return clampToInt32(count);
        case 101:
            return snap->defaultServer;
        case 102:
            if (row == -1) return clampToInt32(snap->totals.totalListeners);
            return validRow ? field(&ServerEntry::listeners) : -1;
        case 103:
            if (row == -1) return clampToInt32(snap->totals.totalMaxListeners);
            return validRow ? field(&ServerEntry::maxListeners) : -1;
        case 104:
            return validRow ? field(&ServerEntry::bitrate) : -1;
        default:
            return -1;
    }
}

std::string Station::runWebCommand(const WebCommand& command) {
    if (closing_.load()) return {};
    std::string refusal;
    // A refused address gets the words the desktop and the command line give for it.
    const auto unusable = [&] {
        const char* problem = addressProblem(normalizeAddress(command.text));
        return std::string(problem ? problem : kEmptyServerMessage);
    };
    switch (command.kind) {
        case WebCommand::Kind::StartStop:
            toggleLogging();
            break;
        case WebCommand::Kind::Add:
            switch (addServer(command.text)) {
                case ServerList::AddResult::Added:
                    break;
                case ServerList::AddResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::AddResult::Full:
                    refusal = kListFullMessage;
                    break;
                case ServerList::AddResult::Empty:
                case ServerList::AddResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        case WebCommand::Kind::Edit:
            switch (editServer(command.index, command.text)) {
                case ServerList::EditResult::Edited:
                    break;
                case ServerList::EditResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::EditResult::NoSuchRow:
                    refusal = kNoSuchRowMessage;
                    break;
                case ServerList::EditResult::Empty:
                case ServerList::EditResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        case WebCommand::Kind::Delete:
            removeServer(command.index);
            break;
        case WebCommand::Kind::Default:
            setDefaultServer(command.index);
            break;
        case WebCommand::Kind::Setting: {
            // As the options dialog's OK with only this key changed.
            const AppSettings opened = settings();
            AppSettings edited = opened;
            if (parseWebSetting(command.key, command.text, edited, &refusal))
                applySettings(edited, &opened);
            break;
        }
    }
    // The page the browser is sent back to shows the change.
    publishNow();
    return refusal;
}

ServerList::AddResult Station::desktopAdd(const std::string& text, int* existing) {
    ServerList::AddResult result = ServerList::AddResult::Empty;
    call([&] {
        int at = -1;
        result = list_.add(text, &at);
        if (existing) *existing = at;
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full) return;
        if (result == ServerList::AddResult::Added) view([](StationView& v) { v.listChanged(); });
        save();
    });
    return result;
}

ServerList::EditResult Station::desktopEdit(int index, const std::string& text, int* existing) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        if (index < 0) return;
        int at = -1;
        result = list_.edit(static_cast<std::size_t>(index), text, false, &at);
        if (existing) *existing = at;
        if (result == ServerList::EditResult::NoSuchRow || result == ServerList::EditResult::Empty)
            return;
        if (result == ServerList::EditResult::Edited) {
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        }
        save();
    });
    return result;
}

int Station::removeRows(std::vector<int> rows) {
    int removed = 0;
    call([&] {
        std::sort(rows.begin(), rows.end(), std::greater<>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int r : rows) {
            if (r >= 0 && list_.remove(static_cast<std::size_t>(r))) ++removed;
        }
        if (removed == 0) return;
        list_.fixDefault();
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return removed;
}

std::vector<int> Station::moveRows(const std::vector<int>& rows, int drop) {
    std::vector<int> moved;
    call([&] {
        std::vector<std::size_t> from;
        for (int r : rows)
            if (r >= 0) from.push_back(static_cast<std::size_t>(r));
        const std::size_t at = drop < 0 ? list_.size() : static_cast<std::size_t>(drop);
        for (std::size_t i : list_.move(std::move(from), at)) moved.push_back(static_cast<int>(i));
        if (moved.empty()) return;
        view([](StationView& v) { v.listChanged(); });
        save();
    });
    return moved;
}

bool Station::openFiles(const std::vector<std::filesystem::path>& files,
                        const std::function<void(const std::string&, const std::string&)>& sink,
                        std::string* why) {
    bool ok = false;
    call([&] {
        const bool ssd = settings().Ssd;
        // Read the files aside first: files that hold no list (or a session refused whole) must
        // not cost the operator the list; a well-formed empty list is what was asked for.
        ServerList scratch;
        ListTotals scratchTotals;
        bool anyList = false;
        for (const auto& f : files) {
            const ListLoadResult r = loadListFile(f, scratch, scratchTotals, ssd, {});
            // A session refused before any of its rows is no list either.
            anyList =
                anyList || (r.holdsList && !(r.status == ListLoadResult::Refused && r.added == 0));
        }
        if (!anyList) {
            for (const auto& f : files) {
                // The unrecognised type is the operator's message for such a file.
                if (listFileType(f.string()) == ListFileType::Unknown && sink)
                    sink(unrecognizedTypeMessage(f.string()), "");
            }
            if (why) {
                *why = files.size() == 1
                           ? "No server addresses were found in " + files.front().string() +
                                 "; the list was left as it is."
                           : "No server addresses were found in the files; the "
                             "list was left as it is.";
            }
            return;
        }
        ListTotals t = totals();
        list_.clear();
        cycleTick_.store(settings().TouchInterval - 1);
        for (const auto& f : files) loadListFile(f, list_, t, ssd, sink);
        list_.fixDefault();
        setTotals(t);
        view([](StationView& v) { v.listChanged(); });
        save();
        ok = true;
    });
    return ok;
}

void Station::setCredentials(int index, const std::string& user, const std::string& password,
                             bool keep, bool kept) {
    call([&] {
        if (index < 0) return;
        RowHandle row = list_.row(static_cast<std::size_t>(index));
        if (!row) return;
        std::string address;
        {
            std::lock_guard guard(row->listGuard);
            row->entry.authUser = user;
            row->entry.authPassword = password;
            address = row->cell(Column::Server);
        }
        if (keep) {
            authListSet(address + "_USER", user);
            authListSet(address + "_PASS", password);
        } else if (kept) {
            authListSet(address + "_USER", "");
            authListSet(address + "_PASS", "");
        }
        publishNow();
    });
}

void Station::withList(const std::function<void(ServerList&, const ListTotals&)>& fn) {
    call([&] {
        const ListTotals t = totals();
        fn(list_, t);
        requestPublish();
    });
}

void Station::applySettings(const AppSettings& edited, const AppSettings* opened) {
    call([&] {
        if (closing_.load()) return;
        settings_->apply(edited, opened);
        save();
    });
}

// ---------------------------------------------------------------------------------------------
// Close-down as Exit does

void Station::close() {
    // The web service first: no request may reach a station that is closing down.
    stopWebService();
    bool first = false;
    call([&] {
        if (closed_) return;
        closed_ = first = true;
        closing_.store(true);
        loggingOn_.store(false);
        cycle_->cancelProbes();
    });
    if (!first) return;
    // Let the running cycle and report end (their probes are released) before saving, so that
    // the saved totals are final. Not on the station thread: workers may be waiting for it.
    if (!onStationThread()) {
        std::unique_lock lock(workersMutex_);
        workersCv_.wait(lock, [this] { return busyServices_ == 0; });
    }
    save();
}

}  // namespace zarnik
