// One check cycle: a probe per row, the sums, the tray and the publishing steps; and the
// watchdog that cancels probes that hang.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "model/server_entry.h"
#include "monitor/daily_log.h"
#include "monitor/station_internal.h"
#include "probe/probe_loop.h"

namespace zarnik {

using namespace station_detail;

void Station::settle(ProbeTask& task) {
    if (task.settled.exchange(true)) return;
    if (task.wait->pending.fetch_sub(1) == 1) {
        std::lock_guard lock(task.wait->mutex);
        task.wait->cv.notify_all();
    }
}

void Station::probeEnded(ProbeTask& task) {
    {
        // A probe whose row was re-addressed under it skips its final writes; release the row
        // so the cycle does not wait for it.
        std::lock_guard guard(task.row->listGuard);
        if (!task.token.cancelled() && task.row->entry.probeState == "CHECK")
            task.row->entry.probeState.clear();
    }
    task.running.store(false);
    settle(task);
}

bool Station::startProbe(const std::shared_ptr<ProbeTask>& task) {
    if (probeEngine_) {
        probeEngine_->spawn(
            [this, task](ProbeLoop& loop) {
                return probeServer(loop, *this, task->row, task->token);
            },
            [this, task] { probeEnded(*task); });
        return true;
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        const bool started = spawnWorker(
            [this, task] {
                options_.probeRunner(*this, task->row, task->token);
                probeEnded(*task);
                workerDone();
            },
            options_.probeStackBytes);
        if (started) return true;
        // Out of threads for a moment: let some probes end first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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
    const auto gap = probeStartGap(rows.size(), options_.probeGapMs,
                                   probeEngine_ ? options_.loopSpreadMs : options_.probeSpreadMs);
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
        if (!startProbe(task)) {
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
    std::vector<AlertRow> alertRows;
    alertRows.reserve(now.size());
    for (const auto& row : now) {
        std::lock_guard guard(row->listGuard);
        alertRows.push_back(
            {row->entry.address, row->entry.description, row->entry.status, row->entry.listeners});
        const std::int64_t l = leadingDigits(row->entry.listeners);
        L = addCount(L, l);
        M = addCount(M, leadingDigits(row->entry.maxListeners));
        bandwidth += static_cast<double>(l) *
                     static_cast<double>(leadingDigits(row->entry.bitrate)) *
                     static_cast<double>(1.1f);
        if (row->entry.status == "Offline") ++offline;
    }
    const std::int32_t L32 = clampToInt32(L), M32 = clampToInt32(M);
    alerts_->cycleResults(alertRows, alertSettingsOf(s, options_.stationDir), clock_->now());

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
            peakListeners_ = std::max(peakListeners_, L32);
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
        writeDailyLog(options_.logsDir, local, totalListeners, defaultSong);
        // Published once the line is written, so the log view never finds a missing file.
        {
            std::lock_guard lock(statusMutex_);
            currentLogPath_ = path;
        }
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

}  // namespace zarnik
