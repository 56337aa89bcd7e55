// The station: its thread and queue, publishing snapshots, the tick and the start of cycles,
// the workers, and the close-down.
#include "monitor/station.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <utility>

#include "monitor/snapshot_builder.h"
#include "monitor/station_hosts.h"
#include "monitor/station_internal.h"
#include "probe/probe_loop.h"

namespace zarnik {

using namespace station_detail;

Station::Station(StationOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock_),
      board_(std::make_unique<StatusBoard>(options_.view, [this] { requestPublish(); })),
      builder_(std::make_unique<SnapshotBuilder>()),
      hosts_(std::make_unique<Hosts>(*this)),
      settings_(std::make_unique<SettingsApplier>(*hosts_, options_.stationDir)),
      cycle_(std::make_unique<CheckCycle>(
          *hosts_, CycleOptions{options_.probeGapMs, options_.loopSpreadMs, options_.probe})),
      publishers_(std::make_unique<Publishers>(
          *hosts_, PublisherOptions{options_.logsDir, options_.logServiceWaitSeconds})),
      web_(std::make_unique<WebServiceControl>(
          *hosts_,
          WebControlOptions{options_.stationDir, options_.webBindAddress, options_.webMediaRoot})),
      alerts_(std::make_unique<AlertWebhook>(AlertTiming{}, [this] { requestPublish(); })) {
    auto first = std::make_shared<StationSnapshot>();
    first->settings = settings_->current();
    first->lastAlert = alerts_->lastAlert();
    snapshot_ = std::move(first);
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
    // The alerts' worker asks for publishes: it ends while the queue still stands.
    alerts_->close();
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
    call([&] {
        settings_->set(s);
        publishNow();
    });
}
int Station::touchInterval() const {
    return settings_->touchInterval();
}
ListTotals Station::totals() const {
    return cycle_->totals();
}
bool Station::cycleBusy() const {
    return cycle_->busy();
}
int Station::skippedStarts() const {
    return cycle_->skippedStarts();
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
    builder_->takeRows(list_, *last, *next);
    next->defaultServer = list_.defaultServer();
    next->touchInterval = publishedTouchInterval_;
    next->logging = loggingOn_.load();
    next->cycleTick = cycleTick_.load();
    cycle_->fill(*next);
    // Worked out once here, so that every face shows the same figures at this snapshot.
    next->sums = sumListed(next->servers, last->sums.peak);
    board_->fill(*next);
    next->settings = settings_->current();
    next->lastAlert = alerts_->lastAlert();
    next->currentLogPath = publishers_->currentLogPath().string();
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

std::string Station::serviceWordOf(ServiceKind kind) const {
    return board_->serviceWord(kind);
}
std::string Station::statusLineText() const {
    return board_->statusLine();
}
void Station::setStatusLine(const std::string& text) {
    board_->setStatusLine(text);
}
void Station::setStatusProgress(const std::string& text) {
    board_->setStatusProgress(text);
}
void Station::setCountdownFrame(int frame) {
    board_->setCountdownFrame(frame, settings_->current()->SysDisp);
}
void Station::serviceError(ServiceKind kind) {
    board_->serviceError(kind, settings_->current()->SysDisp);
}

void Station::setServiceWord(ServiceKind kind, const std::string& word, bool progress) {
    const bool failed = board_->setServiceWord(kind, word, progress);
    if (progress) return;
    const char* name = kind == ServiceKind::Web      ? "web service"
                       : kind == ServiceKind::Ftp    ? "FTP publisher"
                       : kind == ServiceKind::Script ? "script service"
                                                     : "log service";
    alerts_->serviceWord(name, word, failed, alertSettingsOf(settings(), options_.stationDir),
                         clock_->now());
}

void Station::showTrayMode(int mode) {
    std::size_t offline = 0;
    const auto rows = list_.rows();
    if (mode == 2) {
        for (const auto& row : rows) {
            std::lock_guard guard(row->listGuard);
            if (row->entry.status == "Offline") ++offline;
        }
    }
    board_->showTrayMode(mode, offline, rows.size(), cycle_->listenerPercent());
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
    call([this] {
        cycleTick_.store(settings().TouchInterval - 1);
        publishNow();
    });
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
    board_->webUsers(web_->clientCount(), s.WebAdminMaxUser);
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

void Station::rowUpdated(const RowHandle&) {
    // Readers see the row's change with the next snapshot.
    requestPublish();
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
