#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/server_list.h"
#include "model/station_snapshot.h"
#include "model/totals.h"
#include "monitor/alert_webhook.h"
#include "monitor/probe_fn.h"

namespace zarnik {

class ProbeEngine;

// How a cycle starts its probes.
struct CycleOptions {
    int gapMs = 10;    // pause between two probe starts...
    int spreadMs = 0;  // ...but no cycle spreads its starts over more than this
    ProbeFn probe;     // empty: the real probe
};

// Pause between two probe starts of a cycle: `gapMs`, shortened so that all `rows` starts fit
// in `spreadMs` (a cycle of 10000 rows must not take longer to start than the touch interval).
std::chrono::microseconds probeStartGap(std::size_t rows, int gapMs, int spreadMs);

// What a cycle's sums came to, for the station to show and pass on.
struct CycleSums {
    std::int64_t listeners = 0;
    std::int64_t capacity = 0;
    int offline = 0;       // rows whose entry says "Offline"
    std::size_t rows = 0;  // rows summed
    double percent = 0;    // listeners of capacity; NaN: 0 of 0
    bool changed = false;  // the sums differ from the last cycle's (or it is the first)
};

// What a check cycle needs of the station that runs it.
class CycleHost {
  public:
    virtual ~CycleHost() = default;
    virtual std::vector<RowHandle> rows() const = 0;  // the list as it stands now
    virtual bool closing() const = 0;
    virtual ProbeHost& probeHost() = 0;
    virtual std::int32_t tickTime() const = 0;  // the clock as of the last tick
    virtual void requestPublish() = 0;
    virtual void rowUpdated(const RowHandle& row) = 0;
    // The rows as the probes left them, for the alerts.
    virtual void cycleResults(const std::vector<AlertRow>& rows) = 0;
    // The sums were taken; `sums.changed` tells whether they moved.
    virtual void cycleSummed(const CycleSums& sums) = 0;
    // The cycle is over: its end is published and passed on; `changed` when the sums or the
    // song moved.
    virtual void cycleEnded(bool changed, std::uint64_t touchCount, const CycleSums& sums) = 0;
};

// The check cycle: one probe per row, the watchdog that cancels probes that hang, and the sums
// the cycles and ticks keep (totals, peak, listener percentage, song history). A cycle runs on a
// worker the station gives it; the sums are read and written from any thread under their own
// mutex. It sees the station only through its CycleHost.
class CheckCycle {
  public:
    CheckCycle(CycleHost& host, CycleOptions options);
    ~CheckCycle();
    CheckCycle(const CheckCycle&) = delete;
    CheckCycle& operator=(const CheckCycle&) = delete;

    // One cycle, unless one still runs: then the start is skipped, and the third skipped start
    // in a row cancels the hung probes. `due`: when the station started it, from which the
    // next start is a touch interval away. On the cycle's worker.
    void run(std::chrono::steady_clock::time_point due, const SettingsPtr& settings);
    // When the running cycle's probes must have ended: a margin before the next cycle is due,
    // so that one slow server never makes the next start find this cycle still busy.
    std::chrono::steady_clock::time_point probesEnd() const;
    // That margin for a touch interval of `seconds`: room for the sums and the daily log line.
    static std::chrono::milliseconds endMargin(int seconds);
    // The watchdog: cancels the latest cycle's probes that still run.
    void cancelProbes();
    // Ends the probes' event loops; probes cancelled at close-down end here.
    void stopEngine();

    bool busy() const { return busy_.load(); }
    int skippedStarts() const { return skippedStarts_.load(); }

    // --- the sums ---
    ListTotals totals() const;
    void setTotals(const ListTotals& t);
    SongHistory history() const;
    double listenerPercent() const;
    // The time-based totals of one tick.
    void tickTotals();
    // A new song on the default row; false when it is the one already shown. `colour` is the
    // next colour of the song text.
    bool takeDefaultSong(const std::string& song, int& colour);
    // Copies the sums into a snapshot being built.
    void fill(StationSnapshot& snapshot) const;

  private:
    struct Wait;
    struct ProbeTask;

    void runCycle();
    void settle(ProbeTask& task);
    // Starts one probe of a cycle; false when it could not be started.
    bool startProbe(const std::shared_ptr<ProbeTask>& task);
    // A probe's end: the row no longer waits for it and the cycle counts it.
    void probeEnded(ProbeTask& task);

    CycleHost& host_;
    const CycleOptions probing_;
    std::atomic<bool> busy_{false};
    std::atomic<int> skippedStarts_{0};
    std::atomic<double> lastCycleSeconds_{-1};
    std::atomic<std::chrono::steady_clock::time_point> probesEnd_{
        std::chrono::steady_clock::time_point::max()};

    std::mutex probeMutex_;  // probes_
    std::vector<std::shared_ptr<ProbeTask>> probes_;
    // The probes' event loops; none once stopped at close-down.
    std::unique_ptr<ProbeEngine> engine_;

    mutable std::mutex sumsMutex_;  // everything below
    ListTotals totals_;
    SongHistory history_;
    double listenerPercent_ = 0;
    int colourCounter_ = 0;
};

}  // namespace zarnik
