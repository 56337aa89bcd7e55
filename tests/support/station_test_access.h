#pragma once

#include "monitor/station.h"

namespace zarnik {

// The tests' way to a station's live rows: to plant what a probe would write, and to read a
// row's working state (a probe's in-between values, its last error) that no snapshot shows.
// Front ends read snapshots and change rows through the station's commands.
struct StationTestAccess {
    static ServerList& list(Station& station) { return station.list_; }
};

inline ServerList& liveList(Station& station) {
    return StationTestAccess::list(station);
}

}  // namespace zarnik
