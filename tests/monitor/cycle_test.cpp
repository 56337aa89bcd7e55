// What one check cycle sums and publishes.
#include <sys/stat.h>

#include "model/session_file.h"
#include "monitor/daily_log.h"
#include "monitor/station_fixture.h"
#include "web/metrics_page.h"
#include "web/xml_document.h"

namespace zarnik::testing {
namespace {

class CycleTest : public StationTest {
  protected:
    // Splits on '\n' only, so the binary stream keeps any '\r' at line ends; a file that cannot be
    // opened gives an empty vector.
    static std::vector<std::string> readAll(const std::filesystem::path& file) {
        std::vector<std::string> lines;
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Runs one more cycle: the first by Start Log, later ones by the ticks that make it due.
    void cycle() {
        if (!station->freshSnapshot()->logging) {
            station->toggleLogging();
        } else {
            // cycleTick is subtracted so that just enough ticks pass for the next cycle to come
            // due: with TouchInterval 2 and cycleTick 0 that is 3 ticks.
            ticks(station->freshSnapshot()->settings->TouchInterval + 1 -
                  station->freshSnapshot()->cycleTick);
        }
        settle();
    }
};

// The shown average may hold a half, as 12.5 does, but the running mean carries only the whole
// part into the next cycle.
TEST_F(CycleTest, AverageListenersFollowsTheRunningMeanOfWholeNumbers) {
    AppSettings s;
    s.TouchInterval = 2;
    start(s);
    addRows({{"a:1", {.listeners = "10", .maxListeners = "100"}}});
    cycle();
    EXPECT_FLOAT_EQ(station->freshSnapshot()->totals.averageListeners, 10.0f);
    // From the second cycle on, the fake server reports 15 listeners.
    probes.set("a:1", {.listeners = "15", .maxListeners = "100"});
    cycle();
    EXPECT_FLOAT_EQ(station->freshSnapshot()->totals.averageListeners, 12.5f);
    cycle();  // (12 x 2 + 15) / 3
    EXPECT_FLOAT_EQ(station->freshSnapshot()->totals.averageListeners, 13.0f);
    // Each cycle touched the server once.
    EXPECT_EQ(touches(), 3u);
}

// While a row is probed its entry keeps the previous reading and status, only its Status cell
// reads "Checking...", and the totals still count it: 7 + 5 = 12, then 8 + 5 = 13 once the probe
// is released.
TEST_F(CycleTest, ARowUnderCheckIsPublishedWithItsLastFinishedReading) {
    AppSettings s;
    s.TouchInterval = 2;
    start(s);
    addRows({{"a:1", {.listeners = "7", .maxListeners = "9"}},
             {"b:2", {.listeners = "5", .maxListeners = "9"}}});
    cycle();
    // The fake probe waits while this shared flag is true; storing false releases it.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    probes.set("a:1", {.listeners = "8", .maxListeners = "9", .hold = hold});
    ticks(station->freshSnapshot()->settings->TouchInterval + 1 -
          station->freshSnapshot()->cycleTick);
    // The probe has cleared the row's figure and waits.
    ASSERT_TRUE(waitFor([&] { return probes.holding() == 1; }));
    SnapshotPtr snap = station->freshSnapshot();
    EXPECT_EQ(snap->servers[0].listeners.text(), "7");
    EXPECT_EQ(snap->servers[0].status, "Online");
    EXPECT_EQ(snap->cells[0][static_cast<std::size_t>(Column::Status)], "Checking...");
    EXPECT_EQ(snap->servers[1].listeners.text(), "5");
    EXPECT_EQ(snap->totals.totalListeners, 12);

    hold->store(false);
    settle();
    snap = station->freshSnapshot();
    EXPECT_EQ(snap->servers[0].listeners.text(), "8");
    EXPECT_EQ(snap->cells[0][static_cast<std::size_t>(Column::Status)], "Online");
    EXPECT_EQ(snap->totals.totalListeners, 13);
}

// Successive snapshots share the rows that did not change, and a row under check shares its
// last reading's entry, so that a long list is not copied at every publish.
TEST_F(CycleTest, SnapshotsShareTheRowsThatDidNotChange) {
    AppSettings s;
    s.TouchInterval = 2;
    start(s);
    addRows({{"a:1", {.listeners = "7"}}, {"b:2", {.listeners = "5"}}});
    cycle();
    const SnapshotPtr before = station->freshSnapshot();
    auto hold = std::make_shared<std::atomic<bool>>(true);
    probes.set("a:1", {.listeners = "8", .hold = hold});
    // b:2 is set to the figure it already had, so its second probe finishes with nothing changed.
    probes.set("b:2", {.listeners = "5"});
    ticks(station->freshSnapshot()->settings->TouchInterval + 1 -
          station->freshSnapshot()->cycleTick);
    ASSERT_TRUE(waitFor([&] { return probes.holding() == 1; }));
    // Waiting for b:2's second finished probe makes the comparison below run after that row was
    // checked again.
    ASSERT_TRUE(waitFor([&] { return probes.finished("b:2") == 2; }));
    const SnapshotPtr during = station->freshSnapshot();
    // The held row's published entry is the same one the earlier snapshot had, and b:2's whole row
    // is shared.
    EXPECT_EQ(during->rows[0]->entry, before->rows[0]->entry);
    EXPECT_EQ(during->rows[1], before->rows[1]);

    hold->store(false);
    settle();
    const SnapshotPtr after = station->freshSnapshot();
    // Only the row whose reading changed is replaced.
    EXPECT_NE(after->rows[0], before->rows[0]);
    EXPECT_EQ(after->servers[0].listeners.text(), "8");
    EXPECT_EQ(after->rows[1], before->rows[1]);
}

// Counts are read from their leading digits: "12 listeners" gives 12 and "50x" 50, while "n/a" and
// "" add nothing, so listeners are 12 + 3 = 15 and capacity 200 + 50 = 250.
TEST_F(CycleTest, SumsReadLeadingDigitsAndGiveBandwidth) {
    start();
    addRows({{"a:1", {.listeners = "12 listeners", .maxListeners = "200", .bitrate = "128"}},
             {"b:2", {.listeners = "n/a", .maxListeners = "50x", .bitrate = "64"}},
             {"c:3", {.listeners = "3", .maxListeners = "", .bitrate = "32kbps"}}});
    cycle();
    const ListTotals t = station->freshSnapshot()->totals;
    EXPECT_EQ(t.totalListeners, 15);
    EXPECT_EQ(t.totalMaxListeners, 250);
    // Bandwidth is listeners times bitrate times the float 1.1: 12 x 128 from a:1 and 3 x 32 from
    // c:3, where "32kbps" reads as 32; b:2 adds nothing with no listeners.
    EXPECT_DOUBLE_EQ(t.currentBandwidth,
                     12.0 * 128 * static_cast<double>(1.1f) + 3.0 * 32 * static_cast<double>(1.1f));
    std::lock_guard lock(view.mutex);
    // The tray field shows listeners/capacity, and the tooltip wraps the same pair.
    EXPECT_EQ(view.fields.back(), "15/250");
    EXPECT_EQ(view.tips.back(), "Zarnik - (15/250 listeners)");
}

// A server reporting absurd counts must not wrap the sums round to small or negative totals.
TEST_F(CycleTest, HugeCountsSaturateTheTotals) {
    start();
    // Twenty nines exceed the 64-bit range, so each count is held at INT64_MAX and adding c:3's 5
    // leaves it there.
    const std::string huge = "99999999999999999999";
    addRows({{"a:1", {.listeners = huge, .maxListeners = huge}},
             {"b:2", {.listeners = huge, .maxListeners = huge}},
             {"c:3", {.listeners = "5", .maxListeners = "10"}}});
    cycle();
    const ListTotals t = station->freshSnapshot()->totals;
    EXPECT_EQ(t.totalListeners, INT64_MAX);
    EXPECT_EQ(t.totalMaxListeners, INT64_MAX);
}

// A bitrate no stream server can mean counts as none, and no figure, however large, makes the
// time-based totals wrap round or start again: "Transferred" keeps what the session brought.
TEST_F(CycleTest, HostileFiguresNeverWipeTheStatistics) {
    start();
    ListTotals kept;
    kept.totalTransferred = 5'000'000;
    kept.listenerSeconds = 7'000;
    // Totals set before the first cycle stand for those a session brought back.
    station->setTotals(kept);
    // Even 100001 counts as no bitrate, along with the out-of-range, negative and NaN texts.
    addRows({{"a:1", {.listeners = "100", .bitrate = "99999999999999999999"}},
             {"b:2", {.listeners = "10", .bitrate = "1e300"}},
             {"c:3", {.listeners = "10", .bitrate = "-128"}},
             {"d:4", {.listeners = "10", .bitrate = "NaN"}},
             {"e:5", {.listeners = "10", .bitrate = "100001"}}});
    cycle();
    const ListTotals first = station->freshSnapshot()->totals;
    // Only "1e300" reads as a bitrate: its leading 1 kbps.
    EXPECT_DOUBLE_EQ(first.currentBandwidth, 10.0 * static_cast<double>(1.1f));
    // The first cycle may add to Transferred but never brings it below the 5,000,000 it started
    // with.
    EXPECT_GE(first.totalTransferred, kept.totalTransferred);
    // Each tick adds 10 listeners x 1 kbps x 1.1 = 11 to Transferred and 100 + 4 x 10 = 140
    // listener-seconds.
    ticks(3);
    ListTotals t = station->freshSnapshot()->totals;
    EXPECT_EQ(t.totalTransferred, first.totalTransferred + 3 * 11);
    EXPECT_EQ(t.listenerSeconds, first.listenerSeconds + 3 * 140);

    // Totals a saved session brings back at the edge of 64 bits stay there.
    ListTotals edge;
    edge.totalTransferred = UINT64_MAX - 5;
    edge.listenerSeconds = UINT64_MAX - 5;
    edge.touchCount = UINT64_MAX;
    ServerList none;
    const std::filesystem::path session = dir.path / "session.znk";
    // The session file round trip keeps figures this close to the 64-bit limit.
    ASSERT_EQ(writeSessionFile(session, none, edge, true, {}), SessionResult::Ok);
    ListTotals loaded;
    ASSERT_EQ(readSessionFile(session, none, loaded, true, {}), SessionResult::Ok);
    ASSERT_EQ(loaded.totalTransferred, edge.totalTransferred);
    // Time online starts at the limit as well, so the next tick would wrap it unless it is held.
    loaded.timeOnline = UINT64_MAX;
    station->setTotals(loaded);
    cycle();
    ticks(2);
    t = station->freshSnapshot()->totals;
    // After a cycle and two ticks each counter stays at UINT64_MAX; the touch count, already
    // there, does not wrap to 0 on the cycle's touch.
    EXPECT_EQ(t.totalTransferred, UINT64_MAX);
    EXPECT_EQ(t.listenerSeconds, UINT64_MAX);
    EXPECT_EQ(t.timeOnline, UINT64_MAX);
    EXPECT_EQ(t.touchCount, UINT64_MAX);
}

// Sums past 32 bits are kept whole, and every place that shows them shows the same figure.
TEST_F(CycleTest, LargeTotalsShowTheSameFiguresEverywhere) {
    start();
    // Each row's count is past 32 bits: 3,000,000,000 + 2,000,000,000 = 5,000,000,000 listeners,
    // and 8,000,000,000 capacity.
    addRows({{"a:1", {.listeners = "3000000000", .maxListeners = "4000000000", .bitrate = "1"}},
             {"b:2", {.listeners = "2000000000", .maxListeners = "4000000000", .bitrate = "1"}}});
    cycle();
    ticks(3);
    const ListTotals t = station->freshSnapshot()->totals;
    EXPECT_EQ(t.totalListeners, 5'000'000'000);
    EXPECT_EQ(t.totalMaxListeners, 8'000'000'000);
    // Three ticks of 5,000,000,000 listeners make 15,000,000,000 listener-seconds; at 1 kbps with
    // the 1.1 factor Transferred gains 5,500,000,000 a tick, so it passes that figure.
    EXPECT_EQ(t.listenerSeconds, 15'000'000'000u);
    EXPECT_GT(t.totalTransferred, 15'000'000'000u);
    {
        std::lock_guard lock(view.mutex);
        EXPECT_EQ(view.fields.back(), "5000000000/8000000000");
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 5000000000 listeners"), std::string::npos) << lines[0];

    const SnapshotPtr snap = station->freshSnapshot();
    // The metrics text carries the same whole figures for the list, its peak and a:1's own count.
    const std::string metrics = metricsText(*snap, {});
    for (const char* sample :
         {"\nzarnik_listeners 5000000000\n", "\nzarnik_capacity 8000000000\n",
          "\nzarnik_listeners_peak 5000000000\n", "\nzarnik_listener_seconds_total 15000000000\n",
          "zarnik_server_listeners{address=\"a:1\",kind=\"\"} 3000000000\n"}) {
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
    }
    // The XML totals built from the snapshot's servers and sums agree with the list totals.
    const XmlTotals xml = xmlTotals(snap->servers, snap->sums, 0, 30);
    EXPECT_EQ(xml.totalListeners, t.totalListeners);
    EXPECT_EQ(xml.totalMaxListeners, t.totalMaxListeners);
    // The numeric query answers in 32 bits: held at the largest it can give.
    EXPECT_EQ(station->query(102, -1), INT32_MAX);
}

// With Ssd on, the totals go to the session file every minute of logging, without a list
// change; with Ssd off they do not.
TEST_F(CycleTest, KeptTotalsAreSavedEveryMinuteWhileLogging) {
    AppSettings s;
    s.Ssd = true;
    start(s);
    addRows({{"a:1", {.listeners = "4", .maxListeners = "10"}}});
    cycle();
    const int saves = store.saves.load();
    // 59 ticks after the cycle are not yet a minute; the 60th writes the session with 4 listeners
    // x 60 s = 240 listener-seconds and the touch count so far.
    ticks(59);
    settle();
    EXPECT_EQ(store.sessionSaves.load(), 0);
    ticks(1);
    settle();
    EXPECT_EQ(store.sessionSaves.load(), 1);
    EXPECT_EQ(store.sessionTotals().listenerSeconds, 4u * 60);
    EXPECT_EQ(store.sessionTotals().touchCount, touches());
    // The next minute writes it again.
    ticks(60);
    settle();
    EXPECT_EQ(store.sessionSaves.load(), 2);
    EXPECT_EQ(store.saves.load(), saves) << "the settings file is not rewritten";

    s.Ssd = false;
    // With Ssd turned off by new settings, three more minutes write nothing.
    station->setSettings(s);
    ticks(180);
    settle();
    EXPECT_EQ(store.sessionSaves.load(), 2);
}

// Each case starts a fresh station and clears the recorded icons, so the gauge icons seen come
// from that case's one cycle.
TEST_F(CycleTest, ListenerGaugeIconFollowsThePercentage) {
    struct Case {
        const char* listeners;
        const char* capacity;
        int icon;  // -1: unchanged
    };
    // The icon index rises with the share of capacity: 6% gives 0, 49% gives 7, 97% gives 13 and
    // 98% gives 14; 5 listeners on a capacity of 0 give the top icon 14, and 0 of 0 sets no gauge
    // icon.
    const Case cases[] = {{"49", "100", 7}, {"98", "100", 14}, {"97", "100", 13},
                          {"6", "100", 0},  {"5", "0", 14},    {"0", "0", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listeners) + "/" + c.capacity);
        AppSettings s;
        s.SysDisp = 3;
        // The station is destroyed before the icons are cleared, and view is touched only under
        // its mutex.
        station.reset();
        {
            std::lock_guard lock(view.mutex);
            view.icons.clear();
        }
        start(s);
        addRows({{"a:1", {.listeners = c.listeners, .maxListeners = c.capacity}}});
        cycle();
        std::lock_guard lock(view.mutex);
        std::vector<int> gauge;
        for (auto [set, index] : view.icons)
            if (set == TrayIconSet::Gauge) gauge.push_back(index);
        if (c.icon < 0) {
            EXPECT_TRUE(gauge.empty());
        } else {
            EXPECT_EQ(gauge, std::vector<int>{c.icon});
        }
    }
}

// With the window hidden, one offline server of two raises a warning balloon and sets the
// server-status tray icon to index 1.
TEST_F(CycleTest, OfflineServersRaiseABalloonOnlyWhileTheWindowIsHidden) {
    AppSettings s;
    s.TouchInterval = 30;
    s.SysDisp = 2;
    start(s);
    addRows({{"a:1", {.listeners = "1", .status = "Online"}}, {"b:2", {.status = "Offline"}}});
    view.shown = false;
    cycle();
    {
        std::lock_guard lock(view.mutex);
        ASSERT_EQ(view.balloons.size(), 1u);
        EXPECT_EQ(view.balloons[0].text, "There were 1 server(s) found to be offline.");
        EXPECT_EQ(view.balloons[0].title, "Server Problem");
        EXPECT_EQ(view.balloons[0].icon, BalloonIcon::Warning);
        EXPECT_EQ(view.balloons[0].seconds, 27);
        EXPECT_EQ(view.icons.back(), std::make_pair(TrayIconSet::ServerStatus, 1));
    }
    // Unchanged totals: no tray update and no balloon, but the log line is still written.
    cycle();
    {
        std::lock_guard lock(view.mutex);
        EXPECT_EQ(view.balloons.size(), 1u);
        EXPECT_EQ(view.tips.size(), 1u);
    }
    EXPECT_EQ(logLines().size(), 2u);
    // Changed totals with the window shown: tray updated, still no balloon.
    view.shown = true;
    probes.set("a:1", {.listeners = "2"});
    cycle();
    std::lock_guard lock(view.mutex);
    EXPECT_EQ(view.balloons.size(), 1u);
    EXPECT_EQ(view.tips.size(), 2u);
}

// Row 0 is the default server, so only a:1's song becomes the current song and b:2's is ignored.
TEST_F(CycleTest, DefaultServersSongGoesToNowPlayingHistoryAndLog) {
    start();
    addRows(
        {{"a:1", {.listeners = "12", .song = "100% Hits"}}, {"b:2", {.song = "Not the default"}}});
    cycle();
    EXPECT_EQ(station->freshSnapshot()->totals.defaultSong, "100% Hits");
    EXPECT_EQ(station->freshSnapshot()->history.slot(0).title, "100% Hits");
    // The first cycle comes before the first tick and still dates its song.
    EXPECT_EQ(station->freshSnapshot()->history.slot(0).firstSeen, clock.now());
    {
        std::lock_guard lock(view.mutex);
        EXPECT_EQ(view.songs, std::vector<std::string>{"100% Hits"});
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The match includes the trailing '\r', so the file's lines end in CR LF.
    EXPECT_NE(lines[0].find("] 12 listeners - [CS: 100% Hits] (this log file generated by ZNK "
                            "v1.1.1)\r"),
              std::string::npos);
    // The current log path is the day's file under the logs folder for the clock's local time.
    EXPECT_EQ(std::filesystem::path(station->freshSnapshot()->currentLogPath),
              dailyLogPath(dir.path / "logs", localTime(static_cast<std::time_t>(clock.now()))));
}

// Once released: 10 listeners of 20.
Task<void> tenOfTwenty(ProbeLoop& loop, RowHandle row, CancelToken& cancel,
                       std::atomic<bool>* release) {
    // The probe waits through awaitWhile on the loop for as long as release is not set.
    const std::function<bool()> held = [release] { return !release->load(); };
    co_await awaitWhile(loop, cancel, held);
    // The row is written under its listGuard, and cancellation is checked after taking it, so a
    // probe cancelled while it waited leaves the entry untouched.
    std::lock_guard guard(row->listGuard);
    if (cancel.cancelled()) co_return;
    row->entry.listeners = Figure::read("10");
    row->entry.maxListeners = Figure::read("20");
    row->entry.probeState.clear();
}

// The station gets its own probe so that every probe waits until release is set, keeping the cycle
// busy while the list is changed under it.
TEST_F(CycleTest, RemovedRowsDuringACycleAreNotSummed) {
    std::atomic<bool> release{false};
    StationOptions o;
    o.clock = &clock;
    o.probe = [&](ProbeLoop& loop, ProbeHost&, RowHandle row, CancelToken& cancel) {
        return tenOfTwenty(loop, std::move(row), cancel, &release);
    };
    Station st(std::move(o));
    listRows(st, {"a:1", "b:2", "c:3"});
    st.toggleLogging();
    ASSERT_TRUE(waitFor([&] { return st.cycleBusy(); }));
    EXPECT_TRUE(st.removeServer(1));
    EXPECT_EQ(st.addServer("d:4"), ServerList::AddResult::Added);
    release = true;
    ASSERT_TRUE(st.waitIdle(20000));
    // a and c as probed, d listed after the start and not yet probed.
    EXPECT_EQ(st.freshSnapshot()->totals.totalListeners, 20);
    // Two probed rows at 20 capacity each give 40.
    EXPECT_EQ(st.freshSnapshot()->totals.totalMaxListeners, 40);
    EXPECT_EQ(st.freshSnapshot()->rows.size(), 3u);
}

TEST_F(CycleTest, TheFirstCycleAfterMidnightStartsANewFile) {
    // tm_mon counts from 0, so 11 is the last month, and tm_isdst -1 lets mktime work out daylight
    // saving: ten seconds before local midnight.
    std::tm late{};
    late.tm_year = 2026 - 1900;
    late.tm_mon = 11;
    late.tm_mday = 31;
    late.tm_hour = 23;
    late.tm_min = 59;
    late.tm_sec = 50;
    late.tm_isdst = -1;
    clock.set(static_cast<std::int64_t>(std::mktime(&late)));
    start();
    addRows({{"a:1", {.listeners = "2"}}});
    cycle();
    // 31 seconds later it is past midnight, so the next cycle's line opens the new day's file.
    clock.advance(31);
    cycle();
    cycle();
    const auto logs = dir.path / "logs";
    // Names run month_day_year; the old day keeps its one line and the new day gets both later
    // lines, the first stamped in the first minute after midnight.
    EXPECT_EQ(readAll(logs / "12_31_2026_znk_log.txt").size(), 1u);
    const auto lines = readAll(logs / "01_01_2027_znk_log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[01/01/2027@00:00:", 0), 0u) << lines[0];
}

// The daily log's file name and line, written for a local date and time.
TEST(DailyLog, LineAndFileNameForALocalTime) {
    TempDir dir;
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    // A second write to the same day appends, and an empty song still writes "[CS: ]".
    ASSERT_TRUE(writeDailyLog(dir.path, t, 12, "Artist - Title"));
    ASSERT_TRUE(writeDailyLog(dir.path, t, 0, ""));
    // tm_mon 2 shows as month 03: the name and the stamp count months from 1 and put the month
    // before the day.
    std::ifstream in(dir.path / "03_02_2026_znk_log.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(),
              "[03/02/2026@09:05:03] 12 listeners - [CS: Artist - Title] (this log file "
              "generated by ZNK v1.1.1)\r\n"
              "[03/02/2026@09:05:03] 0 listeners - [CS: ] (this log file generated by ZNK "
              "v1.1.1)\r\n");
}

// In each of three ways the day's file cannot be written, yet the cycle still touches the server,
// sums the totals and records the song, and the next cycle runs as well.
TEST_F(CycleTest, AFailingDailyLogLosesOnlyTheLine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& logs, const std::filesystem::path& day)>
            breakIt;
    };
    // Writes to /dev/full fail for lack of space, and a folder in the file's place cannot be
    // written as a file.
    const Case cases[] = {
        // the operator's way to stop the log: nothing is said
        {"missing logs folder",
         [](const auto& logs, const auto&) { std::filesystem::remove_all(logs); }},
        {"full disk",
         [](const auto&, const auto& day) { std::filesystem::create_symlink("/dev/full", day); }},
        {"file is a folder",
         [](const auto&, const auto& day) { std::filesystem::create_directory(day); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with no station and a fresh logs folder, broken before the station
        // starts.
        station.reset();
        std::filesystem::remove_all(dir.path / "logs");
        std::filesystem::create_directory(dir.path / "logs");
        const auto day =
            dailyLogPath(dir.path / "logs", localTime(static_cast<std::time_t>(clock.now())));
        c.breakIt(dir.path / "logs", day);
        start();
        addRows({{"a:1", {.listeners = "4", .song = "S"}}});
        cycle();
        // Everything after the log line still happened.
        EXPECT_EQ(touches(), 1u);
        EXPECT_EQ(station->freshSnapshot()->totals.totalListeners, 4);
        EXPECT_EQ(station->freshSnapshot()->history.slot(0).title, "S");
        // No non-empty day's file exists afterwards.
        EXPECT_FALSE(std::filesystem::exists(dir.path / "logs") &&
                     std::filesystem::is_regular_file(day) && std::filesystem::file_size(day) > 0);
        ticks(31);
        settle();
        EXPECT_EQ(touches(), 2u);
        // Said once, in the status line (which the daemon writes to its journal), not at every
        // cycle that fails again.
        const bool folder = std::filesystem::exists(dir.path / "logs");
        // The two failing cycles give one status line when the folder exists and none when it was
        // removed.
        EXPECT_EQ(view.statusLinesWith("The daily log cannot be written"), folder ? 1 : 0);
        std::lock_guard lock(view.mutex);
        // Cleared so the next case counts only its own lines.
        view.statusLines.clear();
    }
}

// The failure is said once per outage: two failing cycles give one line naming the path and the
// system's reason, recovery gives one line, and the next outage a second failure line.
TEST_F(CycleTest, ADailyLogThatCannotBeWrittenIsSaidAgainOnlyAfterItRecovered) {
    const auto day =
        dailyLogPath(dir.path / "logs", localTime(static_cast<std::time_t>(clock.now())));
    const auto diskFull = [&] {
        // The old file goes first, since the symlink cannot be created over an existing path.
        std::filesystem::remove(day);
        std::filesystem::create_symlink("/dev/full", day);
    };
    const auto diskFreed = [&] { std::filesystem::remove(day); };
    start();
    addRows({{"a:1", {.listeners = "4"}}});

    diskFull();
    cycle();
    cycle();
    EXPECT_EQ(view.statusLinesWith("The daily log cannot be written (" + day.string() +
                                   ": No space left on device)"),
              1);
    diskFreed();
    cycle();
    EXPECT_EQ(view.statusLinesWith("The daily log is written again"), 1);
    // Only the cycle after recovery wrote a line.
    EXPECT_EQ(logLines().size(), 1u);
    diskFull();
    cycle();
    cycle();
    EXPECT_EQ(view.statusLinesWith("The daily log cannot be written"), 2);
    // The latest status line is the failure again.
    EXPECT_EQ(station->freshSnapshot()->statusLine.rfind("The daily log cannot be written", 0), 0u);
}

}  // namespace
}  // namespace zarnik::testing
