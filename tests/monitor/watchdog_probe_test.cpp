// The watchdog against the real probe: a server that accepts and never answers holds its probe
// in its wait for data until the watchdog cancels it, and the cycle then completes.
#include <filesystem>

#include "monitor/script_service.h"
#include "monitor/station_fixture.h"
#include "probe/net.h"
#include "support/loopback_server.h"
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
    listRows(station, {sim.address(0), sim.address(1)});

    station.toggleLogging();
    ASSERT_TRUE(waitFor([&] {
        return station.freshSnapshot()->cells[1][static_cast<int>(Column::Status)] == "Online" &&
               sim.requests(sim.port(0)).size() == 1;
    }));
    EXPECT_TRUE(station.cycleBusy());
    // Due starts at ticks 31, 61 and 91: the third refusal runs the watchdog.
    for (int i = 0; i < 91; ++i) station.tick();
    ASSERT_TRUE(station.waitIdle(20000));

    const SnapshotPtr after = station.freshSnapshot();
    EXPECT_EQ(after->cells[0][static_cast<int>(Column::Status)], "Cancelled");
    EXPECT_EQ(after->servers[0].probeState, "");
    EXPECT_EQ(station.freshSnapshot()->totals.touchCount, 1u);
    EXPECT_EQ(station.freshSnapshot()->totals.totalListeners, 12);
    EXPECT_EQ(station.freshSnapshot()->totals.totalMaxListeners, 100);
    // The cancelled probe wrote nothing more, not even its time-out.
    EXPECT_NE(after->servers[0].lastError, "Connection Timed Out");
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(ProbeEngineCycle, ACycleOverManyServersLeavesNoDescriptorOpen) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kServers = 2000;  // the sanitizers' build runs the same path, only smaller
#else
    constexpr int kServers = 10000;
#endif
    raiseFileLimit();
    // A simulator holds a listening socket and a connection per server: at most 5000 each.
    std::vector<std::unique_ptr<zarnik::test::StreamSim>> sims;
    std::vector<std::string> addresses;
    // The list's limit: the last row is a server that never answers, cut at the touch interval.
    constexpr int kAnswering = kServers - 1;
    for (int first = 0; first < kAnswering; first += 5000) {
        const int count = std::min(5000, kAnswering - first);
        sims.push_back(std::make_unique<zarnik::test::StreamSim>(
            "shoutcast count=" + std::to_string(count) + " listeners=2 max=4\n"));
        for (int i = 0; i < count; ++i) addresses.push_back(sims.back()->address(i));
    }
    zarnik::test::StreamSim silent("silent\n");
    addresses.push_back(silent.address(0));

    ManualClock clock;
    StationOptions o;
    o.clock = &clock;
    Station station(std::move(o));
    AppSettings s;
    s.TouchInterval = 2;
    station.setSettings(s);
    listRows(station, addresses);
    const std::size_t before = openDescriptors();

    station.toggleLogging();
    ASSERT_TRUE(waitFor(
        [&] { return station.freshSnapshot()->totals.touchCount == 1 && !station.cycleBusy(); },
        180000));
    ASSERT_TRUE(station.waitIdle(60000));
    ASSERT_EQ(station.freshSnapshot()->rows.size(), static_cast<std::size_t>(kServers));
    EXPECT_EQ(station.freshSnapshot()->totals.totalListeners, 2 * kAnswering);
    EXPECT_EQ(station.freshSnapshot()->servers[static_cast<std::size_t>(kAnswering)].lastError,
              "Connection Timed Out");
    EXPECT_EQ(openDescriptors(), before);
}

// At interval 2, one server or one script that never answers costs no check: the probes end a
// margin before the next start is due, and the script is posted beside the next cycle, so that
// no start finds the last cycle still running.
TEST(CheckRate, ASilentServerOrScriptNeverMakesTheNextStartWait) {
    struct Case {
        const char* name;
        bool silentServer, silentScript;
    };
    for (const Case& c :
         {Case{"a silent server", true, false}, Case{"a silent script", false, true}}) {
        SCOPED_TRACE(c.name);
        zarnik::test::StreamSim sim(std::string(c.silentServer ? "silent\n" : "") +
                                    "shoutcast count=3 listeners=2 max=10\n");
        test::LoopbackServer script(
            c.silentScript
                ? test::Reply::silent()
                : test::Reply::send(std::string("HTTP/1.0 200 OK\r\n\r\n") + kScriptMarker + "\n"));
        TempDir dir;
        std::filesystem::create_directory(dir.path / "logs");
        RecordingView view;
        StationOptions o;
        o.logsDir = dir.path / "logs";
        o.view = &view;
        Station station(std::move(o));  // the system clock: a tick every second
        AppSettings s;
        s.TouchInterval = 2;
        s.PHPurl = "http://127.0.0.1:" + script.portText() + "/in.php";
        station.setSettings(s);
        std::vector<std::string> addresses;
        for (int i = 0; i < (c.silentServer ? 4 : 3); ++i) addresses.push_back(sim.address(i));
        listRows(station, addresses);

        station.toggleLogging();
        // A start refused as busy shows until the next cycle starts, two seconds on.
        int skipped = 0;
        const bool checked = waitFor(
            [&] {
                skipped = std::max(skipped, station.skippedStarts());
                return station.freshSnapshot()->totals.touchCount >= 6;
            },
            60000);
        const SnapshotPtr last = station.snapshot();
        station.toggleLogging();
        ASSERT_TRUE(station.waitIdle(20000));
        ASSERT_TRUE(checked);
        EXPECT_EQ(skipped, 0);
        // Each party was still found out by its own time limit.
        if (c.silentServer) {
            EXPECT_EQ(last->servers[0].lastError, "Connection Timed Out");
        }
        if (c.silentScript) {
            std::lock_guard lock(view.mutex);
            EXPECT_NE(
                std::find(view.words.begin(), view.words.end(),
                          std::make_pair(ServiceKind::Script, std::string("Connection Timed Out"))),
                view.words.end());
        }
        EXPECT_EQ(last->totals.totalListeners, 6);
    }
}

}  // namespace
}  // namespace zarnik::testing
