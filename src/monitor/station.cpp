#include "monitor/station.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>

#include "model/server_entry.h"
#include "model/text.h"
#include "monitor/daily_log.h"

namespace zarnik {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kVersion = "1.1.1";

std::int32_t clampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// a + b for non-negative counts, held at the largest value instead of wrapping round.
std::int64_t addCount(std::int64_t a, std::int64_t b) {
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

std::string pairText(std::int32_t a, std::int32_t b) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d/%d", a, b);
    return buf;
}

// Frame of the countdown picture for p percent of the touch interval gone.
int countdownFrameFor(int p) {
    static constexpr int kUpper[] = {12, 24, 37, 50, 62, 74, 87, 99};
    for (int frame = 0; frame < 8; ++frame)
        if (p <= kUpper[frame]) return frame;
    return 8;
}

}  // namespace

std::chrono::microseconds probeStartGap(std::size_t rows, int gapMs, int spreadMs) {
    using std::chrono::microseconds;
    if (rows == 0) return microseconds(0);
    return std::min(microseconds(gapMs * 1000L),
                    microseconds(spreadMs * 1000L / static_cast<long>(rows)));
}

// Completion of one cycle's probes: each probe is settled once, by its own end or by the
// watchdog. Shared with the probe threads, which may outlive the cycle once cancelled.
struct Station::CycleWait {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<long> pending{0};
};

struct Station::ProbeTask {
    RowHandle row;
    CancelToken token;
    std::atomic<bool> running{true};
    std::atomic<bool> settled{false};
    std::shared_ptr<CycleWait> wait;
};

Station::Station(StationOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &systemClock_) {
    if (!options_.probeRunner) options_.probeRunner = runProbe;
    touchInterval_.store(settings_.TouchInterval);
    thread_ = std::thread([this] { threadMain(); });
}

Station::~Station() {
    close();
    {
        std::unique_lock lock(workersMutex_);
        workersCv_.wait(lock, [this] { return workers_ == 0; });
    }
    {
        std::lock_guard lock(queueMutex_);
        stopThread_ = true;
    }
    queueCv_.notify_all();
    if (thread_.joinable()) thread_.join();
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
        const bool ticking = clock_->selfTicking() && loggingOn_.load() && !closing_.load();
        if (!ticking) {
            nextTick = SteadyClock::time_point::min();
            if (queue_.empty()) {
                // Wake now and then: logging may have been switched on from this thread.
                queueCv_.wait_for(lock, std::chrono::milliseconds(200),
                                  [this] { return stopThread_ || !queue_.empty(); });
                continue;
            }
        } else {
            if (nextTick == SteadyClock::time_point::min())
                nextTick = SteadyClock::now() + std::chrono::seconds(1);
            if (queue_.empty()) {
                queueCv_.wait_until(lock, nextTick,
                                    [this] { return stopThread_ || !queue_.empty(); });
            }
            if (SteadyClock::now() >= nextTick) {
                lock.unlock();
                onCheckTimer();
                lock.lock();
                nextTick += std::chrono::seconds(1);
                // After a long stall tick on from now instead of catching up in a burst.
                if (nextTick < SteadyClock::now()) nextTick = SteadyClock::now();
                continue;
            }
            if (queue_.empty()) continue;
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

bool Station::spawnWorker(std::function<void()> fn, std::size_t stackBytes) {
    {
        std::lock_guard lock(workersMutex_);
        ++workers_;
    }
    auto* heapFn = new std::function<void()>(std::move(fn));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackBytes) {
#if defined(__SANITIZE_ADDRESS__)
        stackBytes = std::max<std::size_t>(stackBytes, 1024 * 1024);
#endif
        pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN));
    }
    pthread_t tid;
    int rc = pthread_create(
        &tid, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
            return nullptr;
        },
        heapFn);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapFn;
        workerDone();
        return false;
    }
    return true;
}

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

void Station::view(const std::function<void(StationView&)>& fn) const {
    if (options_.view) fn(*options_.view);
}

// ---------------------------------------------------------------------------------------------
// State

AppSettings Station::settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void Station::setSettings(const AppSettings& s) {
    std::lock_guard lock(settingsMutex_);
    settings_ = s;
    touchInterval_.store(s.TouchInterval);
}

ListTotals Station::totals() const {
    std::lock_guard lock(totalsMutex_);
    return totals_;
}

void Station::setTotals(const ListTotals& t) {
    std::lock_guard lock(totalsMutex_);
    totals_ = t;
}

SongHistory Station::history() const {
    std::lock_guard lock(totalsMutex_);
    return history_;
}

double Station::listenerPercent() const {
    std::lock_guard lock(totalsMutex_);
    return listenerPercent_;
}

WebCopies Station::webCopies() const {
    std::lock_guard lock(statusMutex_);
    return web_;
}

std::filesystem::path Station::currentLogPath() const {
    std::lock_guard lock(statusMutex_);
    return currentLogPath_;
}

#define ZARNIK_STATUS_WORD(Getter, Setter, member) \
    std::string Station::Getter() const {          \
        std::lock_guard lock(statusMutex_);        \
        return member;                             \
    }                                              \
    void Station::Setter(const std::string& s) {   \
        std::lock_guard lock(statusMutex_);        \
        member = s;                                \
    }
ZARNIK_STATUS_WORD(webStatus, setWebStatus, webStatus_)
ZARNIK_STATUS_WORD(ftpStatus, setFtpStatus, ftpStatus_)
ZARNIK_STATUS_WORD(scriptStatus, setScriptStatus, scriptStatus_)
ZARNIK_STATUS_WORD(logStatus, setLogStatus, logStatus_)
#undef ZARNIK_STATUS_WORD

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

void Station::setWebClientCount(std::function<int()> count) {
    std::lock_guard lock(statusMutex_);
    webClientCount_ = std::move(count);
}

// ---------------------------------------------------------------------------------------------
// Scheduler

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
            {
                std::lock_guard lock(statusMutex_);
                web_.logging = true;
            }
            startCycleThread();
            view([](StationView& v) { v.logging(true); });
            setCountdownFrame(0);
        } else {
            cancelProbes();
            loggingOn_.store(false);
            {
                std::lock_guard lock(statusMutex_);
                web_.logging = false;
            }
            view([](StationView& v) { v.logging(false); });
            setCountdownFrame(10);
        }
    });
}

void Station::tick() {
    call([this] {
        if (loggingOn_.load() && !closing_.load()) onCheckTimer();
    });
}

void Station::cycleSoon() {
    call([this] { cycleTick_.store(settings().TouchInterval - 1); });
}

void Station::onCheckTimer() {
    const AppSettings s = settings();
    // The time-based totals.
    clockNow_.store(static_cast<std::int32_t>(clock_->now()));
    {
        std::lock_guard lock(totalsMutex_);
        totals_.timeOnline += 1;
        totals_.totalTransferred = static_cast<std::uint32_t>(static_cast<std::uint64_t>(
            static_cast<double>(totals_.totalTransferred) + totals_.currentBandwidth));
        totals_.totalTransferredD = totals_.totalTransferred;
        if (totals_.totalListeners > 0)
            totals_.listenerSeconds += static_cast<std::uint64_t>(totals_.totalListeners);
    }
    // The web service's copy of the interval.
    {
        std::lock_guard lock(statusMutex_);
        web_.touchInterval = s.TouchInterval;
    }
    // The countdown picture, unless a service error is on show.
    if (statusLineText() != kServiceErrorText && s.TouchInterval > 0) {
        const int p = static_cast<int>(100.0 * cycleTick_.load() / s.TouchInterval);
        if (p >= 0) setCountdownFrame(countdownFrameFor(p));
    }
    // A cycle when due.
    if (cycleTick_.load() >= s.TouchInterval) {
        cycleTick_.store(0);
        startCycleThread();
    }
    // The web service's copies: default row, user count, and its own copy of every entry.
    {
        auto snapshot = std::make_shared<std::vector<ServerEntry>>();
        const auto rows = list_.rows();
        snapshot->reserve(rows.size());
        for (const auto& row : rows) {
            std::lock_guard guard(row->listGuard);
            snapshot->push_back(row->entry);
        }
        std::lock_guard lock(statusMutex_);
        web_.snapshotDefault = list_.defaultServer();
        if (webStatus_.find("Enabled") != std::string::npos) {
            const int clients = webClientCount_ ? webClientCount_() : 0;
            char buf[64];
            std::snprintf(buf, sizeof buf, "Enabled (%d/%d Users)", clients, s.WebAdminMaxUser);
            webStatus_ = buf;
        }
        web_.snapshot = std::move(snapshot);
    }
    // A log-service report when due.
    if (logTick_.load() >= s.OnlineLogTouchInterval) {
        logTick_.store(0);
        startLogServiceThread();
    }
    logTick_.fetch_add(1);
    cycleTick_.fetch_add(1);
}

void Station::startCycleThread() {
    startService([this] { runCycleDriver(); });
}

void Station::startLogServiceThread() {
    startService([this] {
        if (!logBusy_.exchange(true)) {
            logReports_.fetch_add(1);
            runLogServiceReport();
            logBusy_.store(false);
        }
    });
}

void Station::startService(std::function<void()> job) {
    {
        std::lock_guard lock(workersMutex_);
        ++busyServices_;
    }
    const bool started = spawnWorker(
        [this, job = std::move(job)] {
            job();
            {
                std::lock_guard lock(workersMutex_);
                --busyServices_;
            }
            workerDone();
        },
        0);
    if (!started) {
        std::lock_guard lock(workersMutex_);
        --busyServices_;
        workersCv_.notify_all();
    }
}

void Station::runCycleDriver() {
    if (cycleBusy_.exchange(true)) {
        if (skippedStarts_.fetch_add(1) + 1 > 2) {
            cancelProbes();
            skippedStarts_.store(0);
        }
        return;
    }
    skippedStarts_.store(0);
    runCheckCycle();
    cycleBusy_.store(false);
}

void Station::settle(ProbeTask& task) {
    if (task.settled.exchange(true)) return;
    if (task.wait->pending.fetch_sub(1) == 1) {
        std::lock_guard lock(task.wait->mutex);
        task.wait->cv.notify_all();
    }
}

void Station::runCheckCycle() {
    const AppSettings s = settings();

    // The song shown at the start tells whether the default server's song changed.
    std::string songAtStart;
    {
        std::lock_guard lock(totalsMutex_);
        totals_.currentBandwidth = 0;
        totals_.currentBandwidthF = 0;
        songAtStart = totals_.defaultSong;
    }

    // One probe per row. Starts keep their gap, but a long list is started within the
    // spread so that the last probe does not start after the next cycle is due.
    const std::vector<RowHandle> rows = list_.rows();
    auto wait = std::make_shared<CycleWait>();
    wait->pending.store(static_cast<long>(rows.size()));
    {
        std::lock_guard lock(probeMutex_);
        probeThreads_.clear();
        probeThreads_.reserve(rows.size());
    }
    const auto gap = probeStartGap(rows.size(), options_.probeGapMs, options_.probeSpreadMs);
    const auto t0 = SteadyClock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto task = std::make_shared<ProbeTask>();
        task->row = rows[i];
        task->wait = wait;
        if (closing_.load()) {
            task->running.store(false);
            settle(*task);
            continue;
        }
        {
            std::lock_guard guard(rows[i]->listGuard);
            rows[i]->entry.probeState = "CHECK";
        }
        if (i > 0 && gap.count() > 0) std::this_thread::sleep_until(t0 + gap * i);
        // The task is listed before it runs, so that the watchdog can always reach it.
        {
            std::lock_guard lock(probeMutex_);
            probeThreads_.push_back(task);
        }
        bool started = false;
        for (int attempt = 0; attempt < 50 && !started; ++attempt) {
            started = spawnWorker(
                [this, task] {
                    options_.probeRunner(*this, task->row, task->token);
                    {
                        // A probe whose row was re-addressed under it skips its final writes;
                        // release the row so the cycle does not wait for it.
                        std::lock_guard guard(task->row->listGuard);
                        if (!task->token.cancelled() && task->row->entry.probeState == "CHECK")
                            task->row->entry.probeState.clear();
                    }
                    task->running.store(false);
                    settle(*task);
                    workerDone();
                },
                options_.probeStackBytes);
            // Out of threads for a moment: let some probes end first.
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!started) {
            std::lock_guard guard(rows[i]->listGuard);
            rows[i]->entry.probeState.clear();
            task->running.store(false);
            settle(*task);
        }
    }

    {
        std::lock_guard lock(totalsMutex_);
        totals_.touchCount += 1;
    }

    // Wait for every probe to end or be cancelled; the watchdog releases hung ones.
    {
        std::unique_lock lock(wait->mutex);
        while (wait->pending.load() > 0) wait->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (closing_.load()) return;

    // Sums over the rows as they are now (rows removed meanwhile are gone, new ones unprobed).
    std::int64_t L = 0, M = 0;
    double bandwidth = 0;
    int offline = 0;
    const std::vector<RowHandle> now = list_.rows();
    for (const auto& row : now) {
        std::lock_guard guard(row->listGuard);
        const std::int64_t l = leadingDigits(row->entry.listeners);
        L = addCount(L, l);
        M = addCount(M, leadingDigits(row->entry.maxListeners));
        bandwidth += static_cast<double>(l) *
                     static_cast<double>(leadingDigits(row->entry.bitrate)) *
                     static_cast<double>(1.1f);
        if (row->entry.status == "Offline") ++offline;
    }
    const std::int32_t L32 = clampToInt32(L), M32 = clampToInt32(M);

    bool changed = false;
    std::int32_t totalListeners = 0;
    std::uint64_t touchCount = 0;
    std::string defaultSong;
    {
        std::lock_guard lock(totalsMutex_);
        totals_.currentBandwidth = bandwidth;
        totals_.currentBandwidthF = static_cast<float>(bandwidth);
        changed = !(L32 == totals_.totalListeners && M32 == totals_.totalMaxListeners &&
                    totals_.touchCount != 1);
        if (changed) {
            // 0 of 0 gives no percentage (NaN): the gauge then stays as it is.
            listenerPercent_ = 100.0 * static_cast<double>(L32) / static_cast<double>(M32);
        }
    }
    if (changed) {
        double p = listenerPercent();
        if (s.SysDisp == 3 && !std::isnan(p) && p >= 0) {
            const int k = p >= 98 ? 14 : static_cast<int>(p / 7);
            view([&](StationView& v) { v.trayIcon(TrayIconSet::Gauge, k); });
        }
        if (s.SysDisp == 2) {
            const int icon = offline == 0                                      ? kAllOnline
                             : static_cast<std::size_t>(offline) == now.size() ? kAllOffline
                                                                               : kSomeOffline;
            view([&](StationView& v) { v.trayIcon(TrayIconSet::ServerStatus, icon); });
        }
        // Offline servers while the window is hidden in the tray.
        if (offline > 0 && s.Ebm && options_.view && !options_.view->windowShown()) {
            char text[96];
            std::snprintf(text, sizeof text, "There were %d server(s) found to be offline.",
                          offline);
            view([&](StationView& v) {
                // Shown until shortly before the next cycle; never for a negative time.
                v.trayBalloon(text, "Server Problem", BalloonIcon::Warning,
                              std::max(1, s.TouchInterval - 3));
            });
        }
        {
            std::lock_guard lock(totalsMutex_);
            totals_.totalListeners = L32;
            totals_.totalMaxListeners = M32;
        }
        const std::string field = pairText(L32, M32);
        view([&](StationView& v) {
            v.listenerField(field);
            v.trayTip("Zarnik - (" + field + " listeners)");
        });
    }
    {
        std::lock_guard lock(totalsMutex_);
        if (totals_.defaultSong != songAtStart) changed = true;
        // The running mean keeps only the whole part of the previous mean.
        const std::uint64_t n = totals_.touchCount;
        if (n == 1) {
            totals_.averageListeners = static_cast<float>(totals_.totalListeners);
        } else if (n > 1) {
            const double previous = std::trunc(static_cast<double>(totals_.averageListeners));
            totals_.averageListeners = static_cast<float>(
                (previous * static_cast<double>(n - 1) + totals_.totalListeners) /
                static_cast<double>(n));
        }
        totalListeners = totals_.totalListeners;
        touchCount = totals_.touchCount;
        defaultSong = totals_.defaultSong;
    }

    // Publish: daily log (a failure loses the line and nothing else), script post, song
    // history, FTP page.
    if (!options_.logsDir.empty()) {
        const std::tm local = localTime(static_cast<std::time_t>(clock_->now()));
        std::filesystem::path path = dailyLogPath(options_.logsDir, local);
        {
            std::lock_guard lock(statusMutex_);
            currentLogPath_ = path;
        }
        writeDailyLog(options_.logsDir, local, totalListeners, defaultSong);
    }
    runScriptService(changed);
    {
        std::lock_guard lock(totalsMutex_);
        history_.update(totals_.defaultSong, clockNow_.load());
    }
    runFtpPublisher(changed);
    view([&](StationView& v) { v.cycleDone(touchCount, L32, M32, offline); });
}

void Station::cancelProbes() {
    std::vector<std::shared_ptr<ProbeTask>> tasks;
    {
        std::lock_guard lock(probeMutex_);
        tasks = probeThreads_;
    }
    for (const auto& task : tasks) {
        bool touched = false;
        if (task->running.load()) {
            // Cancel first: from here on the probe writes nothing more.
            task->token.cancel();
            std::lock_guard guard(task->row->listGuard);
            task->row->entry.probeState.clear();
            task->row->cell(Column::Status) = "Cancelled";
            touched = true;
        } else {
            std::lock_guard guard(task->row->listGuard);
            if (task->row->cell(Column::Status) == "Checking...") {
                task->row->entry.probeState.clear();
                task->row->cell(Column::Status) = "Lost!";
                touched = true;
            }
        }
        settle(*task);
        if (touched) rowUpdated(task->row);
    }
}

// ---------------------------------------------------------------------------------------------
// List commands

void Station::save() {
    call([this] {
        if (!options_.store) return;
        const AppSettings s = settings();
        const ListTotals t = totals();
        options_.store->save(s, list_, t);
    });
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
        if (result == ServerList::AddResult::Empty || result == ServerList::AddResult::Full) return;
        if (result == ServerList::AddResult::Added) {
            view([](StationView& v) { v.listChanged(); });
        } else {
            view([&](StationView& v) { v.showRow(at); });
        }
        save();
    });
    return result;
}

ServerList::EditResult Station::editServer(int index, const std::string& text) {
    ServerList::EditResult result = ServerList::EditResult::NoSuchRow;
    call([&] {
        if (normalizeAddress(text).empty()) {
            result = ServerList::EditResult::Empty;
            return;
        }
        int at = -1;
        if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) {
            // An index no row has changes no row; a listed text is still shown.
            at = list_.find(normalizeAddress(text));
            result = ServerList::EditResult::NoSuchRow;
            if (at >= 0) view([&](StationView& v) { v.showRow(at); });
            save();
            return;
        }
        result = list_.edit(static_cast<std::size_t>(index), text, true, &at);
        if (result == ServerList::EditResult::Edited) {
            if (auto row = list_.row(static_cast<std::size_t>(index))) rowUpdated(row);
        } else if (result == ServerList::EditResult::Duplicate) {
            view([&](StationView& v) { v.showRow(at); });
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
    std::int32_t result = -1;
    call([&] {
        const auto count = static_cast<std::int64_t>(list_.size());
        const bool validRow = row >= 0 && row < count;
        auto field = [&](std::string ServerEntry::*member) -> std::int32_t {
            const RowView v = list_.view(static_cast<std::size_t>(row));
            return clampToInt32(leadingDigits(v.entry.*member));
        };
        switch (selector) {
            case 0:
                result = clampToInt32(leadingDigits(hexText(kVersion)));
                break;
            case 100:
                result = clampToInt32(count);
                break;
            case 101:
                result = list_.defaultServer();
                break;
            case 102:
                if (row == -1)
                    result = totals().totalListeners;
                else if (validRow)
                    result = field(&ServerEntry::listeners);
                break;
            case 103:
                if (row == -1)
                    result = totals().totalMaxListeners;
                else if (validRow)
                    result = field(&ServerEntry::maxListeners);
                break;
            case 104:
                if (validRow) result = field(&ServerEntry::bitrate);
                break;
            default:
                break;
        }
    });
    return result;
}

void Station::close() {
    bool first = false;
    call([&] {
        if (closed_) return;
        closed_ = first = true;
        closing_.store(true);
        loggingOn_.store(false);
        cancelProbes();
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

// ---------------------------------------------------------------------------------------------
// ProbeHost

RowHandle Station::findRow(const std::string& text) const {
    return list_.findRow(text);
}

std::string Station::authListGet(const std::string& key, const std::string& def) {
    return options_.store ? options_.store->authListGet(key, def) : def;
}

void Station::authListSet(const std::string& key, const std::string& value) {
    if (options_.store) options_.store->authListSet(key, value);
}

std::optional<Credentials> Station::askCredentials(const RowHandle&, const std::string& address) {
    if (closing_.load() || !options_.view) return std::nullopt;
    return options_.view->askCredentials(address);
}

void Station::probeSong(const RowHandle& row, const std::string& currentSong) {
    // Only the default row's song counts; comparing handles keeps this cheap for long lists.
    const int def = list_.defaultServer();
    if (def < 0 || list_.row(static_cast<std::size_t>(def)) != row) return;
    int colour = -1;
    {
        std::lock_guard lock(totalsMutex_);
        if (currentSong == totals_.defaultSong) return;
        totals_.defaultSong = currentSong;
        colour = colourCounter_ % 3;
        ++colourCounter_;
    }
    view([&](StationView& v) {
        v.nowPlaying(currentSong);
        v.trackColour(colour);
    });
}

void Station::rowUpdated(const RowHandle& row) {
    view([&](StationView& v) { v.rowChanged(row); });
}

}  // namespace zarnik
