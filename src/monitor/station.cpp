#include "monitor/station.h"

#include "model/setting_keys.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <utility>

#include "monitor/station_internal.h"
#include "probe/probe_loop.h"

namespace zarnik {

using namespace station_detail;

std::chrono::microseconds probeStartGap(std::size_t rows, int gapMs, int spreadMs) {
    using std::chrono::microseconds;
    if (rows == 0) return microseconds(0);
    return std::min(microseconds(gapMs * 1000L),
                    microseconds(spreadMs * 1000L / static_cast<long>(rows)));
}

Station::Station(StationOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &systemClock_) {
    if (!options_.probeRunner && !options_.threadPerProbe) {
        probeEngine_ = std::make_unique<ProbeEngine>();
    } else if (!options_.probeRunner) {
        options_.probeRunner = runProbe;
    }
    touchInterval_.store(settings_.TouchInterval);
    thread_ = std::thread([this] { threadMain(); });
}

Station::~Station() {
    close();
    {
        std::unique_lock lock(workersMutex_);
        workersCv_.wait(lock, [this] { return workers_ == 0; });
    }
    // Probes cancelled at close-down end here, while everything they report to still stands.
    probeEngine_.reset();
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

void Station::setSettings(const AppSettings& given) {
    // Numbers out of their range (a TouchInterval of 0 would check every second) take their
    // defaults, as they do when read from znk.ini.
    AppSettings s = given;
    keepWithinRules(s);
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

WebSnapshot Station::webSnapshot() const {
    std::lock_guard lock(statusMutex_);
    return web_;
}

WebMetrics Station::webMetrics() const {
    WebMetrics m;
    {
        std::lock_guard lock(totalsMutex_);
        m.totals = totals_;
        m.peakListeners = peakListeners_;
    }
    m.lastCycleSeconds = lastCycleSeconds_.load();
    std::lock_guard lock(statusMutex_);
    m.serviceWords = {webStatus_, scriptStatus_, logStatus_, ftpStatus_};
    return m;
}

std::filesystem::path Station::currentLogPath() const {
    std::lock_guard lock(statusMutex_);
    return currentLogPath_;
}

#define ZARNIK_STATUS_WORD(Getter, Setter, member, kind) \
    std::string Station::Getter() const {                \
        std::lock_guard lock(statusMutex_);              \
        return member;                                   \
    }                                                    \
    void Station::Setter(const std::string& s) {         \
        setServiceWord(ServiceKind::kind, s, false);     \
    }
ZARNIK_STATUS_WORD(webStatus, setWebStatus, webStatus_, Web)
ZARNIK_STATUS_WORD(ftpStatus, setFtpStatus, ftpStatus_, Ftp)
ZARNIK_STATUS_WORD(scriptStatus, setScriptStatus, scriptStatus_, Script)
ZARNIK_STATUS_WORD(logStatus, setLogStatus, logStatus_, LogService)
#undef ZARNIK_STATUS_WORD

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

}  // namespace zarnik
