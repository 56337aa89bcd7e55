#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/server_list.h"
#include "model/station_snapshot.h"
#include "model/totals.h"
#include "probe/cancel_token.h"

namespace zarnik {

class ProbeEngine;
class Station;

// The check cycle: one probe per row, the watchdog that cancels probes that hang, and the sums
// the cycles and ticks keep (totals, peak, listener percentage, song history). A cycle runs on a
// worker the station gives it; the sums are read and written from any thread under their own
// mutex.
class CheckCycle {
  public:
    explicit CheckCycle(Station& station);
    ~CheckCycle();
    CheckCycle(const CheckCycle&) = delete;
    CheckCycle& operator=(const CheckCycle&) = delete;

    // One cycle, unless one still runs: then the start is skipped, and the third skipped start
    // in a row cancels the hung probes. `due`: when the station started it, from which the
    // next start is a touch interval away. On the cycle's worker.
    void run(std::chrono::steady_clock::time_point due);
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

    Station& station_;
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
