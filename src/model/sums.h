#pragma once

#include <cstddef>
#include <cstdint>

namespace zarnik {

struct ServerEntry;
template <class T>
class RowColumn;
using ServerEntries = RowColumn<ServerEntry>;  // station_snapshot.h

// Servers listed: the entries up to the first one with an empty address. Every face shows
// these and sums these.
std::size_t listedCount(const ServerEntries& servers);

// The list-wide figures every face shows, worked out once per snapshot from the listed rows,
// so that the pages, the documents, the replies and the desktop agree at every snapshot.
struct Sums {
    std::int64_t listeners = 0;
    std::int64_t capacity = 0;
    std::int64_t peak = 0;  // the highest `listeners` shown since the station started
    double percent = 0;     // 100 x listeners / capacity; NaN for 0 of 0, inf for n of 0
};

// The sums of the listed rows; a count that is no number adds 0, and the sums hold at the
// largest value instead of wrapping round. `lastPeak` is the peak shown so far.
Sums sumListed(const ServerEntries& servers, std::int64_t lastPeak);

}  // namespace zarnik
