// The watchdog against the real probe: a server that accepts and never answers holds its probe
// in its wait for data until the watchdog cancels it, and the cycle then completes.
#include "monitor/station_fixture.h"
#include "support/streamsim.h"

namespace zarnik::testing {
namespace {

TEST(WatchdogWithRealProbe, ServerThatNeverAnswersIsCancelledAndTheCycleCompletes) {
    zarnik::test::StreamSim sim("silent\nshoutcast listeners=12 max=100\n");
    TempDir dir;
    std::filesystem::create_directory(dir.path / "logs");
    ManualClock clock;
    StationOptions o;
    o.clock = &clock;
    o.logsDir = dir.path / "logs";
    Station station(std::move(o));
    AppSettings s;
    s.TouchInterval = 30;  // the silent server would hold its probe for 30 s
    station.setSettings(s);
    station.call([&] {
        station.list().add(sim.address(0));
        station.list().add(sim.address(1));
    });

    station.toggleLogging();
    ASSERT_TRUE(waitFor([&] {
        return station.list().view(1).cells[static_cast<int>(Column::Status)] == "Online" &&
               sim.requests(sim.port(0)).size() == 1;
    }));
    EXPECT_TRUE(station.cycleBusy());
    // Due starts at ticks 31, 61 and 91: the third refusal runs the watchdog.
    for (int i = 0; i < 91; ++i) station.tick();
    ASSERT_TRUE(station.waitIdle(20000));

    const RowView silent = station.list().view(0);
    EXPECT_EQ(silent.cells[static_cast<int>(Column::Status)], "Cancelled");
    EXPECT_EQ(silent.entry.probeState, "");
    EXPECT_EQ(station.totals().touchCount, 1u);
    EXPECT_EQ(station.totals().totalListeners, 12);
    EXPECT_EQ(station.totals().totalMaxListeners, 100);
    // The cancelled probe wrote nothing more, not even its time-out.
    EXPECT_NE(silent.entry.lastError, "Connection Timed Out");
}

}  // namespace
}  // namespace zarnik::testing
