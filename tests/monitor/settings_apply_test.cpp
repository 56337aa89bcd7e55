// Settings taken over while the station runs: through applySettings (the options dialog's OK)
// and through the "config" request of the station's socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "model/text.h"
#include "monitor/query_requests.h"
#include "monitor/station_fixture.h"
#include "support/free_port.h"
#include "support/loopback_server.h"
#include "web/web_fixture.h"

namespace zarnik::testing {
namespace {

class SettingsStore : public CountingStore {
  public:
    bool save(const AppSettings& s, ServerList& list, const ListTotals& t,
              std::string* why) override {
        const bool ok = CountingStore::save(s, list, t, why);
        std::lock_guard lock(mutex);
        saved = s;
        return ok;
    }
    std::mutex mutex;
    AppSettings saved;
};

class ColumnsView : public RecordingView {
  public:
    void snapColumns() override { ++snaps; }
    std::atomic<int> snaps{0};
};

class SettingsApplyTest : public StationTest {
  protected:
    void begin(AppSettings s = {}) {
        StationOptions o = baseOptions();
        o.store = &settingsStore;
        o.view = &columnsView;
        o.stationDir = dir.path;
        o.webBindAddress = "127.0.0.1";
        station = std::make_unique<Station>(std::move(o));
        station->setSettings(s);
    }
    // The station saves at close: it must go before the store and view declared here.
    void TearDown() override { station.reset(); }
    std::vector<std::pair<TrayIconSet, int>> takeIcons() {
        std::lock_guard lock(columnsView.mutex);
        return std::exchange(columnsView.icons, {});
    }
    SettingsStore settingsStore;
    ColumnsView columnsView;
};

TEST_F(SettingsApplyTest, ANewTouchIntervalDrivesTheNextCyclesAndIsSaved) {
    begin();
    addRows({{"a:1", {.listeners = "3", .maxListeners = "10"}}});
    station->toggleLogging();  // the first cycle starts at once
    settle();
    EXPECT_EQ(touches(), 1u);

    AppSettings next = *station->freshSnapshot()->settings;
    next.TouchInterval = 3;
    next.FtpServer = "ftp.example.com";
    next.WebAdminPass = "n3w";
    const int saves = settingsStore.saves.load();
    station->applySettings(next);
    EXPECT_EQ(settingsStore.saves.load(), saves + 1);
    {
        std::lock_guard lock(settingsStore.mutex);
        EXPECT_EQ(settingsStore.saved.TouchInterval, 3);
        EXPECT_EQ(settingsStore.saved.FtpServer, "ftp.example.com");
        EXPECT_EQ(settingsStore.saved.WebAdminPass, "n3w");
    }
    EXPECT_EQ(station->touchInterval(), 3);  // what probes wait

    ticks(4);  // the first cycle ran before the first tick
    settle();
    EXPECT_EQ(touches(), 2u);  // with 30 seconds it would still be waiting
    ticks(3);
    settle();
    EXPECT_EQ(touches(), 3u);
}

// An alert waiting for its retry goes to the address the settings name now, at once.
TEST_F(SettingsApplyTest, ANewWebhookAddressTakesTheAlertsStillWaiting) {
    test::LoopbackServer old(test::Reply::send("HTTP/1.0 503 Busy\r\n\r\n"));
    test::LoopbackServer now(test::Reply::send("HTTP/1.0 200 OK\r\n\r\n"));
    AppSettings s;
    s.AlertWebhookUrl = "http://127.0.0.1:" + old.portText() + "/hook";
    s.AlertAfterChecks = 1;
    begin(s);
    addRows({{"a:1", {.status = "Offline"}}});
    station->toggleLogging();
    settle();
    ASSERT_TRUE(old.waitForRequests(1, std::chrono::seconds(20)));

    AppSettings next = *station->freshSnapshot()->settings;
    next.AlertWebhookUrl = "http://127.0.0.1:" + now.portText() + "/hook";
    station->applySettings(next);
    ASSERT_TRUE(now.waitForRequests(1, std::chrono::seconds(20)));
    EXPECT_NE(now.requests().at(0).find("\"event\":\"offline\""), std::string::npos);
    // The old address had its one try, and no retry after the change.
    EXPECT_FALSE(old.waitForRequests(3, std::chrono::seconds(3)));
}

// What became of the last alert reaches the snapshot by itself: the post ends on the alerts'
// worker, with no other change of the station to publish it.
TEST_F(SettingsApplyTest, TheSnapshotFollowsTheLastAlertAndTheSettingsTaken) {
    // The receiver answers only once the station has published all it had.
    std::atomic<bool> answer{false};
    test::LoopbackServer receiver([&](const std::string&) {
        waitFor([&] { return answer.load(); }, 20000);
        return test::Reply::send("HTTP/1.0 200 OK\r\n\r\n");
    });
    AppSettings s;
    s.AlertWebhookUrl = "http://127.0.0.1:" + receiver.portText() + "/hook";
    s.AlertAfterChecks = 1;
    begin(s);
    EXPECT_EQ(station->snapshot()->lastAlert, "-");
    EXPECT_EQ(station->snapshot()->settings->AlertWebhookUrl, s.AlertWebhookUrl);
    addRows({{"a:1", {.status = "Offline"}}});
    station->toggleLogging();
    settle();
    station->freshSnapshot();  // nothing is left to publish
    answer.store(true);
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string last = station->snapshot()->lastAlert;
            return last.find("offline") != std::string::npos && last.ends_with("-> delivered");
        },
        20000))
        << station->snapshot()->lastAlert;

    // A set taken over is in the snapshot as soon as the command returns.
    AppSettings next = *station->snapshot()->settings;
    next.AlertAfterChecks = 5;
    station->applySettings(next);
    EXPECT_EQ(station->snapshot()->settings->AlertAfterChecks, 5);
}

TEST_F(SettingsApplyTest, ColumnsSnapOnlyWhenSnappingIsSwitchedOn) {
    AppSettings s;
    s.Ssl = false;
    begin(s);
    struct Step {
        bool ssl;
        int snaps;
    };
    for (const Step& step : {Step{false, 0}, Step{true, 1}, Step{true, 1}, Step{false, 1}}) {
        AppSettings next = *station->freshSnapshot()->settings;
        next.Ssl = step.ssl;
        station->applySettings(next);
        EXPECT_EQ(columnsView.snaps.load(), step.snaps) << step.ssl;
    }
}

TEST_F(SettingsApplyTest, TheTrayShowsTheChosenModeAtOnce) {
    begin();
    addRows(
        {{"up:1", {.listeners = "7", .maxListeners = "10"}}, {"down:2", {.status = "Offline"}}});
    station->toggleLogging();
    settle();
    takeIcons();
    struct Case {
        int mode;
        std::vector<std::pair<TrayIconSet, int>> icons;
    };
    const Case cases[] = {
        {0, {{TrayIconSet::Program, 0}}},
        {2, {{TrayIconSet::ServerStatus, kSomeOffline}}},
        {3, {{TrayIconSet::Gauge, 10}}},  // 7 of 10 listeners
        {1, {}},                          // the countdown waits for its next frame
    };
    for (const Case& c : cases) {
        AppSettings next = *station->freshSnapshot()->settings;
        next.SysDisp = c.mode;
        station->applySettings(next);
        EXPECT_EQ(takeIcons(), c.icons) << "mode " << c.mode;
    }
}

TEST_F(SettingsApplyTest, ConfigRequestsAreCheckedAppliedAndSaved) {
    begin();
    struct Case {
        const char* request;
        const char* reply;  // its beginning
    };
    const Case cases[] = {
        {"config ftpport 2121", "ok FtpPort=2121"},
        {"config FtpPort 70000",
         "error FtpPort: Please enter an integer between 1 and 65535. Nothing was changed."},
        {"config TouchInterval abc", "error TouchInterval: Please enter an integer."},
        {"config Nope 1", "error there is no setting 'Nope'"},
        {"config Flag x", "error Flag: Only read"},
        {"config", "error usage"},
        {"config FtpFolder  two words ", "ok FtpFolder=two words"},
        {"config Password  s3cret", "ok Password=********"},
        {"config SPF asx", "ok SPF=3"},
        {"config WebAdminPort 0", "ok WebAdminPort=0; web service: Disabled"},
    };
    for (const Case& c : cases) {
        const int saves = settingsStore.saves.load();
        const std::string reply = handleStationRequest(*station, c.request);
        EXPECT_EQ(reply.substr(0, std::string(c.reply).size()), c.reply) << reply;
        EXPECT_EQ(settingsStore.saves.load(), saves + (reply.rfind("ok", 0) == 0 ? 1 : 0))
            << c.request;
    }
    const AppSettings s = *station->freshSnapshot()->settings;
    EXPECT_EQ(s.FtpPort, 2121);
    EXPECT_EQ(s.TouchInterval, 30);
    EXPECT_EQ(s.FtpFolder, "two words");
    EXPECT_EQ(s.Password, " s3cret");  // one blank parts key and value; the rest is the value
    EXPECT_EQ(s.SPF, 3);
    std::lock_guard lock(settingsStore.mutex);
    EXPECT_EQ(settingsStore.saved.FtpPort, 2121);
    EXPECT_EQ(settingsStore.saved.Password, " s3cret");
}

std::string aboutRequest(const std::string& user, const std::string& password,
                         bool keepAlive = false) {
    return std::string("GET /about.html HTTP/1.0\r\n") +
           (keepAlive ? "Connection: Keep-Alive\r\n" : "") + "Authorization: Basic " +
           base64(user + ":" + password).value_or("") + "\r\n\r\n";
}

// Web settings other than the port reach the running service at once; only a new port
// restarts it, which closes the connections it holds.
TEST_F(SettingsApplyTest, OnlyANewPortRestartsTheWebService) {
    AppSettings s;
    s.WebAdminPort = test::freeLoopbackPort();
    s.WebAdminUser = "op";
    s.WebAdminPass = "old-pass";
    begin(s);
    ASSERT_TRUE(station->startWebService()) << station->webServiceError();
    test::Client kept(s.WebAdminPort);
    ASSERT_TRUE(kept.send(aboutRequest("op", "old-pass", true)));
    ASSERT_EQ(test::statusOf(kept.readReply()), "HTTP/1.0 200 OK");

    AppSettings next = *station->freshSnapshot()->settings;
    next.WebAdminPass = "new-pass";
    next.WebAdminMaxUser = 5;
    station->applySettings(next);
    // The same connection, now under the new password.
    ASSERT_TRUE(kept.send(aboutRequest("op", "new-pass", true)));
    EXPECT_EQ(test::statusOf(kept.readReply()), "HTTP/1.0 200 OK");
    EXPECT_NE(test::fetchRaw(s.WebAdminPort, aboutRequest("op", "old-pass")).find("401"),
              std::string::npos);

    next.WebAdminPort = test::freeLoopbackPort();
    station->applySettings(next);
    EXPECT_TRUE(kept.closedWithin(5000));
    EXPECT_FALSE(test::Client(s.WebAdminPort).ok());
    EXPECT_EQ(test::statusOf(test::fetchRaw(next.WebAdminPort, aboutRequest("op", "new-pass"))),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(station->freshSnapshot()->serviceWords[0], "Enabled (0 users)");
    std::lock_guard lock(settingsStore.mutex);
    EXPECT_EQ(settingsStore.saved.WebAdminPort, next.WebAdminPort);
}

}  // namespace
}  // namespace zarnik::testing
