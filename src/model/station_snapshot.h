#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/server_entry.h"
#include "model/server_list.h"
#include "model/totals.h"

namespace zarnik {

// Everything a reader shows of the station at one moment. The station thread builds a new one
// after every change and never alters a published one, so any thread may keep and read it.
struct StationSnapshot {
    std::uint64_t serial = 0;  // bumped by every publish; pages built from it are keyed by it
    // The rows in list order: entry fields, cells and icon. A row under check shows its last
    // finished reading (its Status cell says so), so no figure falls while a probe runs.
    std::vector<ServerEntry> servers;
    std::vector<std::array<std::string, kColumnCount>> cells;
    std::vector<int> icons;
    std::vector<std::uint64_t> ids;  // ServerRow::id of each row
    int defaultServer = 0;
    // The check interval as of the last tick while logging; 0 before the first tick.
    int touchInterval = 0;
    bool logging = false;
    int cycleTick = 0;  // seconds since the last cycle started
    ListTotals totals;
    double listenerPercent = 0;      // listeners of capacity at the last changed sums; NaN: 0 of 0
    std::int64_t peakListeners = 0;  // highest total listeners since the station started
    double lastCycleSeconds = -1;    // duration of the last finished check cycle; -1: none yet
    SongHistory history;
    std::array<std::string, 4> serviceWords;  // web, script, log service, FTP
    std::string statusLine;
    std::string currentLogPath;  // today's daily log; empty before the first one
};

using SnapshotPtr = std::shared_ptr<const StationSnapshot>;

}  // namespace zarnik
