// The time-based totals and the figures they are made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/totals.h"

using namespace zarnik;

// readableBitrate takes the leading digits of the text as kbps. It gives 0 past 100000, for a
// sign, or when there are no digits. '1e300' gives 1 because reading stops at the 'e'.
TEST(ReadableBitrate, ReadsLeadingDigitsUpToWhatAServerCanMean) {
    struct Case {
        const char* text;
        std::int64_t kbps;
    } cases[] = {
        {"128", 128},  {"128 kbps", 128}, {"100000", 100000},
        {"100001", 0}, {"1e300", 1},      {"99999999999999999999", 0},
        {"-128", 0},   {"NaN", 0},        {"inf", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(readableBitrate(Figure::read(c.text)), c.kbps) << c.text;
}

// One second of logging: the data sent grows by the whole kbit of the bandwidth, and no
// counter ever wraps round, starts again or goes back, whatever the figures.
TEST(ListTotals, OneSecondNeverWrapsRestartsOrGoesBack) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // 2^60+1 is odd and above 2^53, so a double cannot hold it exactly. Getting it back unchanged
    // shows the sum is done in integers.
    constexpr std::uint64_t kPastExact = (std::uint64_t{1} << 60) + 1;
    struct Case {
        const char* name;
        std::uint64_t transferred;
        double bandwidth;
        std::uint64_t want;
    } cases[] = {
        {"the fraction is dropped", 1000, 1689.6000366210938, 2689},
        {"no bandwidth", 1000, 0, 1000},
        {"negative", 1000, -5, 1000},
        {"not a number", 1000, kNaN, 1000},
        {"past 64 bits", 1000, 1e300, kMax},
        {"infinite", 1000, kInf, kMax},
        {"at the largest", kMax, 1, kMax},
        {"just below the largest", kMax - 10, 100, kMax},
        {"past what a double holds exactly", kPastExact, 1, kPastExact},
    };
    // Each second adds the whole part of the bandwidth, so 1000 plus 1689.6 gives 2689. A zero,
    // negative or NaN bandwidth adds nothing, the sum is held at the uint64 maximum, and the
    // double copy matches the integer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListTotals t;
        t.totalTransferred = c.transferred;
        t.currentBandwidth = c.bandwidth;
        advanceOneSecond(t);
        EXPECT_EQ(t.totalTransferred, c.want);
        EXPECT_EQ(t.totalTransferredD, static_cast<double>(c.want));
        EXPECT_EQ(t.timeOnline, 1u);
    }

    // The other counters are held at their maximum too. listener-seconds grows by the listener
    // count, so kMax-3 plus INT64_MAX holds at kMax, and a negative count adds nothing.
    ListTotals t;
    t.timeOnline = kMax;
    t.listenerSeconds = kMax - 3;
    t.totalListeners = std::numeric_limits<std::int64_t>::max();
    advanceOneSecond(t);
    EXPECT_EQ(t.timeOnline, kMax);
    EXPECT_EQ(t.listenerSeconds, kMax);
    t.listenerSeconds = 10;
    t.totalListeners = -5;  // no count: no listener-seconds
    advanceOneSecond(t);
    EXPECT_EQ(t.listenerSeconds, 10u);
}
