// Timing rules of the scheduler on a manual clock: every tick is driven by the test.
#include "monitor/check_cycle.h"
#include "monitor/station_fixture.h"
#include "support/loopback_server.h"

namespace zarnik::testing {
namespace {

// Toggling logging starts the first cycle at once, before any tick. With three rows each cycle
// starts three probes. The cycle after it comes on the 31st tick, and the next one 30 ticks after
// that.
TEST_F(StationTest, SecondCycleComesTouchIntervalPlusOneTicksAfterTheFirst) {
    AppSettings s;
    s.TouchInterval = 30;
    start(s);
    addRows({{"a:1", {.listeners = "1"}}, {"b:2", {}}, {"c:3", {}}});

    station->toggleLogging();
    settle();
    EXPECT_EQ(probes.started(), 3);
    EXPECT_EQ(touches(), 1u);

    ticks(30);
    settle();
    EXPECT_EQ(touches(), 1u);
    ticks(1);
    settle();
    EXPECT_EQ(touches(), 2u);
    EXPECT_EQ(probes.started(), 6);
    {
        // The countdown walks frames 0 to 8 up to the tick that starts the next cycle, in order.
        std::lock_guard lock(view.mutex);
        // Repeated frames are collapsed into one, so only the order of distinct frames is compared
        // and not how many ticks each frame lasted.
        std::vector<int> walked;
        for (int f : view.frames)
            if (walked.empty() || walked.back() != f) walked.push_back(f);
        EXPECT_EQ(walked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }

    // With 60 ticks in all there are still two touches. The 61st tick starts the third cycle.
    ticks(29);
    settle();
    EXPECT_EQ(touches(), 2u);
    ticks(1);
    settle();
    EXPECT_EQ(touches(), 3u);
}

// An interval of 0 is no interval: the station takes the default instead of checking, logging
// and posting on every tick.
TEST_F(StationTest, ZeroTouchIntervalIsTakenAsTheDefault) {
    AppSettings s;
    s.TouchInterval = 0;
    start(s);
    // freshSnapshot shows that the 0 was replaced by 30 as soon as the settings were set. The five
    // ticks below then fall well short of a second cycle.
    EXPECT_EQ(station->freshSnapshot()->settings->TouchInterval, 30);
    addRows({{"a:1", {}}});
    station->toggleLogging();
    settle();
    EXPECT_EQ(touches(), 1u);
    ticks(5);
    settle();
    EXPECT_EQ(touches(), 1u);
}

// No report is sent through the first 10 ticks, and the 11th sends one. With
// OnlineLogTouchInterval at 60, the next report comes 60 ticks later, on tick 71, and not on tick
// 70.
TEST_F(StationTest, LogServiceReportsOnTheEleventhTickThenEveryInterval) {
    test::LoopbackServer logService(
        test::Reply::send("HTTP/1.0 200 OK\r\n\r\n<response><code>200</code></response>"));
    logServiceHost = logService.address();
    AppSettings s;
    s.OnlineLogTouchInterval = 60;
    start(s);
    station->toggleLogging();
    ticks(10);
    settle();
    EXPECT_EQ(logService.requestCount(), 0u);
    ticks(1);
    settle();
    EXPECT_EQ(logService.requestCount(), 1u);
    ticks(59);
    settle();
    EXPECT_EQ(logService.requestCount(), 1u);
    ticks(1);
    settle();
    EXPECT_EQ(logService.requestCount(), 2u);
}

TEST_F(StationTest, LoadedListIsCheckedOnTheSecondTick) {
    AppSettings s;
    s.TouchInterval = 30;
    start(s);
    station->toggleLogging();
    settle();
    ticks(5);
    // cycleSoon is asked for after five ticks. The tick right after it leaves the count at one,
    // and the second tick starts the cycle.
    station->cycleSoon();
    ticks(1);
    settle();
    EXPECT_EQ(touches(), 1u);
    ticks(1);
    settle();
    EXPECT_EQ(touches(), 2u);
}

TEST_F(StationTest, WatchdogCancelsAHungProbeOnTheThirdRefusedStart) {
    AppSettings s;
    s.TouchInterval = 2;
    start(s);
    addRows({{"hang:1", {.listeners = "5", .hang = true}}, {"ok:2", {.listeners = "7"}}});

    station->toggleLogging();
    ASSERT_TRUE(waitFor([&] { return probes.started() == 2 && probes.running() == 1; }));
    // Due starts at ticks 3, 5 and 7; the first two are only counted.
    ticks(3);
    ASSERT_TRUE(waitFor([&] { return station->skippedStarts() == 1; }));
    ticks(2);
    ASSERT_TRUE(waitFor([&] { return station->skippedStarts() == 2; }));
    EXPECT_TRUE(station->cycleBusy());
    // While the start is being refused, the hung row still shows the text its probe wrote on
    // starting.
    EXPECT_EQ(station->freshSnapshot()->cells[0][static_cast<int>(Column::Status)], "Checking...");

    // The due start on tick 7 is the third refusal and runs the watchdog. It clears the skip
    // count, marks the hung row Cancelled and lets the cycle finish, so only the 7 listeners of
    // "ok:2" are counted and one log line is written.
    ticks(2);
    settle();
    EXPECT_EQ(station->skippedStarts(), 0);
    EXPECT_FALSE(station->cycleBusy());
    const SnapshotPtr after = station->freshSnapshot();
    EXPECT_EQ(after->cells[0][static_cast<int>(Column::Status)], "Cancelled");
    EXPECT_EQ(after->servers[0].probeState, "");
    EXPECT_EQ(after->servers[0].listeners.text(), "");  // the cancelled probe wrote nothing more
    // The hung cycle completed with what the other row reported.
    EXPECT_EQ(touches(), 1u);
    EXPECT_EQ(station->freshSnapshot()->totals.totalListeners, 7);
    EXPECT_EQ(logLines().size(), 1u);
    // The cancelled probe's task still has to wind down on its own, so this waits until no probe
    // is running.
    ASSERT_TRUE(waitFor([&] { return probes.running() == 0; }));
}

TEST_F(StationTest, StopLogDuringAHungCycleCancelsAndPublishesOnceMore) {
    start();
    addRows({{"hang:1", {.hang = true}}, {"ok:2", {.listeners = "3"}}});
    station->toggleLogging();
    ASSERT_TRUE(waitFor([&] { return probes.started() == 2 && probes.running() == 1; }));
    EXPECT_TRUE(logLines().empty());

    // Stopping shows frame 10 and clears the logging flag before the call returns. The hung cycle
    // is cancelled and still publishes once, with the 3 listeners from "ok:2".
    station->toggleLogging();
    EXPECT_FALSE(station->freshSnapshot()->logging);
    EXPECT_EQ(view.lastFrame(), 10);
    settle();
    EXPECT_EQ(logLines().size(), 1u);
    EXPECT_EQ(station->freshSnapshot()->totals.totalListeners, 3);
    EXPECT_EQ(station->freshSnapshot()->cells[0][static_cast<int>(Column::Status)], "Cancelled");
    // Ticks after the stop do nothing.
    ticks(100);
    settle();
    EXPECT_EQ(touches(), 1u);
}

// "lost:1" returns without a verdict; "slow:2" runs until released or cancelled.
Task<void> lostOrSlow(ProbeLoop& loop, RowHandle row, CancelToken& cancel,
                      std::atomic<int>* started, std::atomic<bool>* release) {
    {
        // The row's texts are written under listGuard before started is raised, so a test that
        // sees the count already finds the row marked Checking.
        std::lock_guard guard(row->listGuard);
        row->cell(Column::Status) = "Checking...";
        row->entry.probeState = "CHECK";
    }
    ++*started;
    // "lost:1" ends here without a verdict and leaves "Checking..." in place. The watchdog later
    // turns this into "Lost!".
    if (row->cell(Column::Server) == "lost:1") co_return;
    // held stays true until release is set, so awaitWhile waits until it is released or until
    // cancel fires.
    const std::function<bool()> held = [release] { return !release->load(); };
    co_await awaitWhile(loop, cancel, held);
}

TEST_F(StationTest, WatchdogMarksAProbeThatEndedWithoutReportingAsLost) {
    start();
    std::atomic<bool> release{false};
    StationOptions o;
    std::atomic<int> started{0};
    o.probe = [&](ProbeLoop& loop, ProbeHost&, RowHandle row, CancelToken& cancel) {
        return lostOrSlow(loop, std::move(row), cancel, &started, &release);
    };
    o.clock = &clock;
    // The Station is built directly with the custom probe and the fixture's manual clock, so it
    // only moves when st.tick() is called.
    Station st(std::move(o));
    AppSettings s;
    s.TouchInterval = 2;
    st.setSettings(s);
    listRows(st, {"lost:1", "slow:2"});
    st.toggleLogging();
    ASSERT_TRUE(waitFor([&] { return started.load() == 2; }));
    // Due starts at ticks 3, 5 and 7: the third refusal runs the watchdog.
    for (int i = 0; i < 7; ++i) st.tick();
    ASSERT_TRUE(st.waitIdle(20000));
    EXPECT_EQ(st.freshSnapshot()->cells[0][static_cast<int>(Column::Status)], "Lost!");
    EXPECT_EQ(st.freshSnapshot()->cells[1][static_cast<int>(Column::Status)], "Cancelled");
    // Setting release lets any probe task that is still waiting see its condition turn false.
    release = true;
}

}  // namespace
}  // namespace zarnik::testing

namespace zarnik::testing {
namespace {

// The station's own one-second timer, on the real clock: a second cycle follows the first.
TEST(StationTimer, TicksByItselfOnTheSystemClock) {
    FakeProbes probes;
    StationOptions o;
    o.probe = probes.probe();
    Station st(std::move(o));
    AppSettings s;
    s.TouchInterval = 1;
    st.setSettings(s);
    listRows(st, {"a:1"});
    st.toggleLogging();
    // With a TouchInterval of 1 and no clock given, the station's own timer must produce at least
    // two touches within 20 seconds.
    EXPECT_TRUE(waitFor([&] { return st.freshSnapshot()->totals.touchCount >= 2; }, 20000));
    EXPECT_GE(st.freshSnapshot()->totals.timeOnline, 1u);
    st.toggleLogging();
    ASSERT_TRUE(st.waitIdle(20000));
    const auto touches = st.freshSnapshot()->totals.touchCount;
    // 1.5 seconds is longer than one tick, so a timer still running after the stop would have
    // raised the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(st.freshSnapshot()->totals.touchCount, touches);  // no ticks once stopped
}

}  // namespace
}  // namespace zarnik::testing

namespace zarnik::testing {
namespace {

TEST(ProbeStartGap, TenMillisecondsUnlessTheStartsWouldTakeLongerThanASecond) {
    using std::chrono::microseconds;
    // probeStartGap gives 0 when there are no starts. Up to 100 starts keep the 10 ms gap, since
    // 100 × 10 ms is exactly one second. Beyond that the second is shared out: 1000 starts get
    // 1000 µs each and 10000 starts get 100 µs each.
    EXPECT_EQ(probeStartGap(0, 10, 1000), microseconds(0));
    EXPECT_EQ(probeStartGap(3, 10, 1000), microseconds(10000));
    EXPECT_EQ(probeStartGap(100, 10, 1000), microseconds(10000));
    EXPECT_EQ(probeStartGap(1000, 10, 1000), microseconds(1000));
    EXPECT_EQ(probeStartGap(10000, 10, 1000), microseconds(100));
}

}  // namespace
}  // namespace zarnik::testing
