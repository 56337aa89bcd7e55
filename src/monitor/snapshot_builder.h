#pragma once

#include <cstdint>
#include <vector>

#include "model/server_list.h"
#include "model/station_snapshot.h"

namespace zarnik {

// The rows of each new snapshot, from the live list: a row unchanged since the last snapshot is
// shared with it, and a row under check keeps its last finished reading, so that no figure falls
// while a probe runs. Keeps the rows it last published from; station thread only.
class SnapshotBuilder {
  public:
    // Fills `next.rows` from `list`, against `last` (the snapshot published before).
    void takeRows(const ServerList& list, const StationSnapshot& last, StationSnapshot& next);

  private:
    std::vector<RowHandle> publishedRows_;
    std::vector<std::uint64_t> publishedGenerations_;
};

}  // namespace zarnik
