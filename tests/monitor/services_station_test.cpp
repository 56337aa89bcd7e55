// The publishers as the station runs them: from the cycle in order, the log service on its own
// thread, their status words in the view.
#include "monitor/query_requests.h"
#include "monitor/script_service.h"
#include "monitor/station_fixture.h"
#include "support/loopback_server.h"

namespace zarnik::testing {
namespace {

using test::LoopbackServer;
using test::Reply;

std::string ok() {
    return std::string("HTTP/1.0 200 OK\r\n\r\n") + kScriptMarker + "\nOK\n";
}

TEST_F(StationTest, CyclePostsTheScriptThenPublishesFtpAndTheTimerReportsToTheLogService) {
    LoopbackServer script(Reply::send(ok()));
    LoopbackServer logService(
        Reply::send("HTTP/1.0 200 OK\r\n\r\n<response><code>200</code><tchint>300</tchint>"
                    "<msg>Hello</msg></response>"));
    logServiceHost = logService.address();
    AppSettings s;
    s.PHPurl = "http://127.0.0.1:" + script.portText() + "/in.php";
    s.Username = "me";
    s.Password = "pw";
    s.LogAccount = false;
    s.FtpServer = "127.0.0.1";
    s.FtpFile = "index.html";  // no template: the FTP publisher is disabled
    start(s);
    addRows({{"a:1", {.listeners = "12", .maxListeners = "100", .song = "Tom & Jerry"}}});

    station->toggleLogging();
    settle();
    ASSERT_TRUE(script.waitForRequests(1));
    const std::string post = script.requests().at(0);
    EXPECT_EQ(post.rfind("POST /in.php HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(post.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(post.find("\r\n\r\nuser=me&pass=pw&cmd=ts&tit=Tom+%26+Jerry&hr="), std::string::npos);
    EXPECT_NE(post.find("&l=12&ml=100&ti=30&server[0][0]=a%3A1&"), std::string::npos);
    EXPECT_EQ(station->freshSnapshot()->serviceWords[1], "Script Updated");
    EXPECT_EQ(station->freshSnapshot()->serviceWords[3], "Disabled");
    {
        // Script before FTP within the cycle.
        std::lock_guard lock(view.mutex);
        const auto& w = view.words;
        auto script = std::find(w.begin(), w.end(),
                                std::pair{ServiceKind::Script, std::string("Script Updated")});
        auto ftp =
            std::find(w.begin(), w.end(), std::pair{ServiceKind::Ftp, std::string("Disabled")});
        ASSERT_NE(script, w.end());
        ASSERT_NE(ftp, w.end());
        EXPECT_LT(script, ftp);
    }

    // The first report goes out on the 11th tick: account fields empty without LogAccount.
    const int savesBefore = store.saves.load();
    ticks(10);
    settle();
    EXPECT_EQ(logService.requestCount(), 0u);
    ticks(1);
    settle();
    ASSERT_EQ(logService.requestCount(), 1u);
    const std::string report = logService.requests().at(0);
    EXPECT_EQ(report.rfind("POST /tch.php HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(report.find("\r\n\r\nuser=&pass=&cmd=ts&tit=Tom+%26+Jerry&"), std::string::npos);
    EXPECT_NE(report.find("&rle=1&server[0][0]=a%3A1&"), std::string::npos);
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Log Service Touched: (Hello)");
    EXPECT_EQ(station->freshSnapshot()->statusLine, "Log Service Touched: (Hello)");
    EXPECT_EQ(station->freshSnapshot()->settings->OnlineLogTouchInterval, 300);
    EXPECT_GT(store.saves.load(), savesBefore);
}

// The publishers send what the pages show: a report made while a row is being checked carries
// that row's last finished reading, not the figure its probe clears on the way to a new one.
TEST_F(StationTest, AReportDuringACheckSendsThePublishedReadingNotAProbesInBetweenValue) {
    LoopbackServer logService(
        Reply::send("HTTP/1.0 200 OK\r\n\r\n<response><code>200</code></response>"));
    logServiceHost = logService.address();
    start();
    addRows({{"a:1", {.listeners = "7", .maxListeners = "9"}}});
    station->toggleLogging();
    settle();

    // The next cycle starts on the second tick; its probe clears the figure and waits.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    probes.set("a:1", {.listeners = "8", .maxListeners = "9", .hold = hold});
    station->cycleSoon();
    ticks(2);
    ASSERT_TRUE(waitFor([&] { return probes.holding() == 1; }));
    // The report is due on the eleventh tick.
    ticks(9);
    ASSERT_TRUE(waitFor([&] { return logService.requestCount() == 1; }));
    const std::string report = logService.requests().at(0);
    EXPECT_NE(report.find("&l=7&ml=9&rle=1&"), std::string::npos) << report;
    EXPECT_NE(report.find("server[0][2]=7&server[0][3]=9&"), std::string::npos) << report;
    hold->store(false);
    settle();
}

TEST_F(StationTest, NoLogServiceReportsUntilItsHostIsNamed) {
    start();
    station->toggleLogging();
    ticks(11);
    settle();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Disabled");

    // A host written into the file by hand with an account in it is not used.
    AppSettings s = *station->freshSnapshot()->settings;
    s.LogServiceHost = "me:pw@127.0.0.1:1";
    station->setSettings(s);
    ticks(60);
    settle();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Invalid Log Service Host: 127.0.0.1:1");

    // The report still runs once the host is gone again, and says so instead of sending.
    s.LogServiceHost.clear();
    station->setSettings(s);
    ticks(60);
    settle();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Disabled");
}

TEST_F(StationTest, AHungLogServiceDoesNotHoldTheCycles) {
    LoopbackServer script(Reply::send(ok()));
    LoopbackServer silent(Reply::silent());
    logServiceHost = silent.address();
    // The report waits long enough that a busy machine still posts the next cycle's script
    // form well within it.
    logServiceWaitSeconds = 10;
    AppSettings s;
    s.PHPurl = "http://127.0.0.1:" + script.portText() + "/";
    s.TouchInterval = 2;
    start(s);
    addRows({{"a:1", {.listeners = "1"}}});
    station->toggleLogging();
    ticks(11);
    ASSERT_TRUE(waitFor([&] { return silent.requestCount() == 1; }));
    // The report waits for its reply.
    const auto waiting = [&] {
        return station->freshSnapshot()->serviceWords[2] == "Waiting for response...";
    };
    ASSERT_TRUE(waitFor(waiting));
    // Cycles and their script posts go on while the report waits. A cycle still finishing
    // would make the next start a skipped one, so the count is taken once it is done.
    ASSERT_TRUE(waitFor([&] { return !station->cycleBusy(); }, 20000));
    const std::size_t posts = script.requestCount();
    ticks(3);
    ASSERT_TRUE(script.waitForRequests(posts + 1, std::chrono::seconds(20)));
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(waitFor([&] { return !waiting(); }, 40000));
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Connection Timed Out");
    EXPECT_EQ(station->freshSnapshot()->statusLine, "Connection Timed Out");
}

TEST_F(StationTest, CloseGivesUpAWaitingReportAtOnce) {
    LoopbackServer silent(Reply::silent());
    logServiceHost = silent.address();
    start();
    station->toggleLogging();
    ticks(11);
    ASSERT_TRUE(waitFor([&] { return silent.requestCount() == 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    station->close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(station->freshSnapshot()->serviceWords[2], "Waiting for response...");
}

TEST_F(StationTest, ScriptFailureShowsTheServiceErrorUntilTheLogServiceRewritesTheLine) {
    LoopbackServer logService(
        Reply::send("HTTP/1.0 200 OK\r\n\r\n<response><code>200</code></response>"));
    logServiceHost = logService.address();
    int freePort;
    {
        LoopbackServer gone(Reply::close());
        freePort = gone.port();
    }
    AppSettings s;
    s.PHPurl = "http://127.0.0.1:" + std::to_string(freePort) + "/x.php";
    start(s);
    station->toggleLogging();
    settle();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[1], "Connection Failed");
    EXPECT_EQ(station->freshSnapshot()->statusLine, kServiceErrorText);
    EXPECT_EQ(view.lastFrame(), 9);
    ticks(11);
    settle();
    EXPECT_EQ(station->freshSnapshot()->statusLine, "Log Service Touched");
    ticks(1);
    EXPECT_NE(view.lastFrame(), 9);
}

TEST_F(StationTest, StatusRequestIsOneBoundedLine) {
    AppSettings s;
    s.TouchInterval = 5;
    start(s);
    EXPECT_EQ(handleStationRequest(*station, "status").rfind("ok logging=off\tnext=-\t", 0), 0u);
    station->toggleLogging();
    settle();
    ticks(2);  // a cycle is due on the tick that finds cycleTick at 5: four more ticks
    // A peer's text with line breaks and of any length stays inside its field.
    station->setLogStatus("Message: (" + std::string(5000, 'x') + "\nline\tx)");
    const std::string reply = handleStationRequest(*station, "status");
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    EXPECT_LT(reply.size(), 2000u);
    for (const char* field : {"ok logging=on\t", "\tnext=4\t", "\tlisteners=0\t", "\tchecks=1\t",
                              "\tweb=Disabled\t", "\tscript=Disabled\t", "\tftp=Disabled"})
        EXPECT_NE(reply.find(field), std::string::npos) << field << "\n" << reply;
}

}  // namespace
}  // namespace zarnik::testing
