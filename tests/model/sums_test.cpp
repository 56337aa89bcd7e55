// The list-wide sums every face shows: over the listed rows, odd counts adding what their
// leading digits say, never wrapping round.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/station_snapshot.h"
#include "model/sums.h"

using namespace zarnik;

namespace {

ServerEntry row(const std::string& address, const std::string& listeners,
                const std::string& capacity) {
    ServerEntry e;
    e.address = address;
    e.listeners = Figure::read(listeners);
    e.maxListeners = Figure::read(capacity);
    return e;
}

}  // namespace

TEST(Sums, AddTheListedRowsOnly) {
    const std::string huge = "99999999999999999999";
    struct Case {
        const char* name;
        std::vector<ServerEntry> rows;
        std::int64_t lastPeak, listeners, capacity, peak;
    };
    const Case cases[] = {
        {"none", {}, 0, 0, 0, 0},
        {"odd texts",
         {row("a:1", "0012", "12 "), row("b:1", "n/a", "Quality 5"), row("c:1", "7 (peak 9)", "")},
         0,
         19,
         12,
         19},
        {"stops at an empty address",
         {row("a:1", "3", "10"), row("", "50", "50"), row("c:1", "4", "10")},
         0,
         3,
         10,
         3},
        {"an empty first address lists nothing",
         {row("", "5", "5"), row("b:1", "4", "4")},
         0,
         0,
         0,
         0},
        {"the peak stays the highest shown", {row("a:1", "3", "10")}, 40, 3, 10, 40},
        {"held at the largest",
         {row("a:1", huge, huge), row("b:1", "1", "1")},
         0,
         INT64_MAX,
         INT64_MAX,
         INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationSnapshot snap;
        snap.setServers(c.rows);
        const Sums s = sumListed(snap.servers, c.lastPeak);
        EXPECT_EQ(s.listeners, c.listeners);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.peak, c.peak);
        // A plain vector is read the same way as a snapshot's rows.
        EXPECT_EQ(sumListed(c.rows, c.lastPeak).listeners, c.listeners);
    }
}

TEST(Sums, PercentOfTheCapacity) {
    const std::vector<ServerEntry> quarter{row("a:1", "5", "20")};
    EXPECT_DOUBLE_EQ(sumListed(quarter, 0).percent, 25.0);
    // 0 of 0 gives no percentage; listeners without a capacity are past full.
    EXPECT_TRUE(std::isnan(sumListed(std::vector<ServerEntry>{row("a:1", "", "")}, 0).percent));
    EXPECT_TRUE(std::isinf(sumListed(std::vector<ServerEntry>{row("a:1", "3", "")}, 0).percent));
}
