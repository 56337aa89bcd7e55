// One check cycle: a probe per row, the sums and the tray, then the publishers with the snapshot
// the cycle ends with; and the watchdog that cancels probes that hang.
#include "monitor/check_cycle.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "model/server_entry.h"
#include "monitor/station_internal.h"
#include "probe/probe.h"
#include "probe/probe_loop.h"

namespace zarnik {

using namespace station_detail;

// Completion of one cycle's probes: each probe is settled once, by its own end or by the
// watchdog. Shared with the probes, which may outlive the cycle once cancelled.
struct CheckCycle::Wait {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<long> pending{0};
};

struct CheckCycle::ProbeTask {
    RowHandle row;
    CancelToken token;
    std::atomic<bool> running{true};
    std::atomic<bool> settled{false};
    std::shared_ptr<Wait> wait;
};

CheckCycle::CheckCycle(CycleHost& host, CycleOptions options)
    : host_(host), probing_(std::move(options)), engine_(std::make_unique<ProbeEngine>()) {}

CheckCycle::~CheckCycle() = default;

void CheckCycle::stopEngine() {
    engine_.reset();
}

std::chrono::microseconds probeStartGap(std::size_t rows, int gapMs, int spreadMs) {
    using std::chrono::microseconds;
    if (rows == 0) return microseconds(0);
    return std::min(microseconds(gapMs * 1000L),
                    microseconds(spreadMs * 1000L / static_cast<long>(rows)));
}

std::chrono::milliseconds CheckCycle::endMargin(int seconds) {
    using std::chrono::milliseconds;
    return std::clamp(milliseconds(100L * std::max(1, seconds)), milliseconds(250),
                      milliseconds(2000));
}

std::chrono::steady_clock::time_point CheckCycle::probesEnd() const {
    return probesEnd_.load();
}

void CheckCycle::run(std::chrono::steady_clock::time_point due, const SettingsPtr& settings) {
    if (busy_.exchange(true)) {
        if (skippedStarts_.fetch_add(1) + 1 > 2) {
            cancelProbes();
            skippedStarts_.store(0);
        }
        return;
    }
    skippedStarts_.store(0);
    // The next start comes a touch interval after this one was due: every probe of this cycle
    // is over a margin before it, a server that never answers included.
    const int interval = std::max(1, settings->TouchInterval);
    probesEnd_.store(due + std::chrono::seconds(interval) - endMargin(interval));
    const auto start = std::chrono::steady_clock::now();
    runCycle();
    lastCycleSeconds_.store(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    busy_.store(false);
    host_.requestPublish();
}

ListTotals CheckCycle::totals() const {
    std::lock_guard lock(sumsMutex_);
    return totals_;
}

void CheckCycle::setTotals(const ListTotals& t) {
    {
        std::lock_guard lock(sumsMutex_);
        totals_ = t;
    }
    host_.requestPublish();
}

SongHistory CheckCycle::history() const {
    std::lock_guard lock(sumsMutex_);
    return history_;
}

double CheckCycle::listenerPercent() const {
    std::lock_guard lock(sumsMutex_);
    return listenerPercent_;
}

void CheckCycle::tickTotals() {
    std::lock_guard lock(sumsMutex_);
    advanceOneSecond(totals_);
}

bool CheckCycle::takeDefaultSong(const std::string& song, int& colour) {
    std::lock_guard lock(sumsMutex_);
    if (song == totals_.defaultSong) return false;
    totals_.defaultSong = song;
    colour = colourCounter_ % 3;
    ++colourCounter_;
    return true;
}

void CheckCycle::fill(StationSnapshot& snapshot) const {
    {
        std::lock_guard lock(sumsMutex_);
        snapshot.totals = totals_;
        snapshot.history = history_;
    }
    snapshot.lastCycleSeconds = lastCycleSeconds_.load();
}

void CheckCycle::settle(ProbeTask& task) {
    if (task.settled.exchange(true)) return;
    if (task.wait->pending.fetch_sub(1) == 1) {
        std::lock_guard lock(task.wait->mutex);
        task.wait->cv.notify_all();
    }
}

void CheckCycle::probeEnded(ProbeTask& task) {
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

bool CheckCycle::startProbe(const std::shared_ptr<ProbeTask>& task) {
    if (!engine_) return false;
    engine_->spawn(
        [this, task](ProbeLoop& loop) {
            if (probing_.probe)
                return probing_.probe(loop, host_.probeHost(), task->row, task->token);
            return probeServer(loop, host_.probeHost(), task->row, task->token);
        },
        [this, task] { probeEnded(*task); });
    return true;
}

void CheckCycle::runCycle() {
    // The song shown at the start tells whether the default server's song changed.
    std::string songAtStart;
    {
        std::lock_guard lock(sumsMutex_);
        totals_.currentBandwidth = 0;
        totals_.currentBandwidthF = 0;
        songAtStart = totals_.defaultSong;
    }

    // One probe per row. Starts keep their gap, but a long list is started within the
    // spread so that the last probe does not start after the next cycle is due.
    const std::vector<RowHandle> rows = host_.rows();
    auto wait = std::make_shared<Wait>();
    wait->pending.store(static_cast<long>(rows.size()));
    {
        std::lock_guard lock(probeMutex_);
        probes_.clear();
        probes_.reserve(rows.size());
    }
    const auto gap = probeStartGap(rows.size(), probing_.gapMs, probing_.spreadMs);
    const auto t0 = SteadyClock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto task = std::make_shared<ProbeTask>();
        task->row = rows[i];
        task->wait = wait;
        if (host_.closing()) {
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
            probes_.push_back(task);
        }
        if (!startProbe(task)) {
            std::lock_guard guard(rows[i]->listGuard);
            rows[i]->entry.probeState.clear();
            task->running.store(false);
            settle(*task);
        }
    }

    {
        std::lock_guard lock(sumsMutex_);
        totals_.touchCount = saturatingAdd(totals_.touchCount, 1);
    }

    // Wait for every probe to end or be cancelled; the watchdog releases hung ones.
    {
        std::unique_lock lock(wait->mutex);
        while (wait->pending.load() > 0) wait->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (host_.closing()) return;

    // Sums over the rows as they are now (rows removed meanwhile are gone, new ones unprobed).
    std::int64_t L = 0, M = 0;
    double bandwidth = 0;
    int offline = 0;
    const std::vector<RowHandle> now = host_.rows();
    std::vector<AlertRow> alertRows;
    alertRows.reserve(now.size());
    for (const auto& row : now) {
        std::lock_guard guard(row->listGuard);
        alertRows.push_back(
            {row->entry.address, row->entry.description, row->entry.status, row->entry.listeners});
        const std::int64_t l = row->entry.listeners.value();
        L = addCount(L, l);
        M = addCount(M, row->entry.maxListeners.value());
        bandwidth += static_cast<double>(l) *
                     static_cast<double>(readableBitrate(row->entry.bitrate)) *
                     static_cast<double>(1.1f);
        if (row->entry.status == "Offline") ++offline;
    }
    host_.cycleResults(alertRows);

    bool changed = false;
    std::uint64_t touchCount = 0;
    {
        std::lock_guard lock(sumsMutex_);
        totals_.currentBandwidth = bandwidth;
        totals_.currentBandwidthF = static_cast<float>(bandwidth);
        changed = !(L == totals_.totalListeners && M == totals_.totalMaxListeners &&
                    totals_.touchCount != 1);
        if (changed) {
            // 0 of 0 gives no percentage (NaN): the gauge then stays as it is.
            listenerPercent_ = 100.0 * static_cast<double>(L) / static_cast<double>(M);
        }
    }
    CycleSums sums;
    sums.listeners = L;
    sums.capacity = M;
    sums.offline = offline;
    sums.rows = now.size();
    sums.percent = listenerPercent();
    sums.changed = changed;
    host_.cycleSummed(sums);
    if (changed) {
        {
            std::lock_guard lock(sumsMutex_);
            totals_.totalListeners = L;
            totals_.totalMaxListeners = M;
        }
    }
    {
        std::lock_guard lock(sumsMutex_);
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
        touchCount = totals_.touchCount;
        history_.update(totals_.defaultSong, host_.tickTime());
    }
    // The publishers take the snapshot the web shows for this cycle, sums included. The daily log
    // line is written now; the posts and the upload go on beside the next cycle.
    host_.cycleEnded(changed, touchCount, sums);
    // The check's probes and readings are freed by now: their pages go back to the system
    // instead of holding the check's peak until the next one.
    ::malloc_trim(0);
}

void CheckCycle::cancelProbes() {
    std::vector<std::shared_ptr<ProbeTask>> tasks;
    {
        std::lock_guard lock(probeMutex_);
        tasks = probes_;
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
        if (touched) host_.rowUpdated(task->row);
    }
}

}  // namespace zarnik
