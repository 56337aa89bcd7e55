/*
 * Adds up the listeners and capacity of the listed rows, which are those before the first empty
 * address, into one Sums value. A count below 0 adds nothing, and each addition stops at the
 * largest 64-bit value instead of wrapping round.
 */
#include "model/sums.h"

#include <algorithm>
#include <cstdint>

#include "model/station_snapshot.h"

namespace zarnik {

namespace {

// A row's count as the sums add it: its number, never below 0.
std::int64_t countOf(const Figure& figure) {
    return std::max<std::int64_t>(0, figure.value());
}

std::int64_t addCount(std::int64_t a, std::int64_t b) {
    // Both counts are never below 0 here, so the test itself cannot overflow; e.g. INT64_MAX-5
    // plus 10 gives INT64_MAX.
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

}  // namespace

std::size_t listedCount(const ServerEntries& servers) {
    std::size_t n = 0;
    while (n < servers.size() && !servers[n].address.empty()) ++n;
    return n;
}

Sums sumListed(const ServerEntries& servers, std::int64_t lastPeak) {
    Sums s;
    const std::size_t count = listedCount(servers);
    for (std::size_t i = 0; i < count; ++i) {
        s.listeners = addCount(s.listeners, countOf(servers[i].listeners));
        s.capacity = addCount(s.capacity, countOf(servers[i].maxListeners));
    }
    s.peak = std::max(lastPeak, s.listeners);
    s.percent = 100.0 * static_cast<double>(s.listeners) / static_cast<double>(s.capacity);
    return s;
}

}  // namespace zarnik
