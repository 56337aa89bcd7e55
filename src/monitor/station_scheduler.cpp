// Start/Stop Log, the one-second tick and the start of cycles and log-service reports.
#include <chrono>
#include <memory>
#include <vector>

#include "monitor/station_internal.h"

namespace zarnik {

using namespace station_detail;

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
            startCycleThread();
        } else {
            cancelProbes();
            loggingOn_.store(false);
            view([](StationView& v) { v.logging(false); });
            setCountdownFrame(10);
        }
        publishNow();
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
        totals_.totalTransferred = static_cast<std::uint64_t>(
            static_cast<double>(totals_.totalTransferred) + totals_.currentBandwidth);
        totals_.totalTransferredD = static_cast<double>(totals_.totalTransferred);
        if (totals_.totalListeners > 0)
            totals_.listenerSeconds += static_cast<std::uint64_t>(totals_.totalListeners);
    }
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
        startCycleThread();
    }
    // The web service's user count.
    {
        const int clients = webClientCount();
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
        startLogServiceThread();
    }
    logTick_.fetch_add(1);
    cycleTick_.fetch_add(1);
    publishNow();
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
    const auto start = std::chrono::steady_clock::now();
    runCheckCycle();
    lastCycleSeconds_.store(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cycleBusy_.store(false);
    requestPublish();
}

}  // namespace zarnik
