// The station's web service: start with the settings, the snapshot filled by the tick, the
// status word, a port in use, commands from the web and the close-down.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "monitor/query_requests.h"
#include "station_fixture.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/status_documents.h"
#include "web/web_admin_server.h"
#include "web/web_fixture.h"

namespace zarnik::testing {
namespace {

class StationWebTest : public StationTest {
  protected:
    void startWith(AppSettings s) {
        StationOptions o = baseOptions();
        o.stationDir = dir.path;
        o.webBindAddress = "127.0.0.1";
        station = std::make_unique<Station>(std::move(o));
        station->setSettings(s);
    }
    static AppSettings openSettings(int port) {
        AppSettings s;
        s.WebAdminPort = port;
        s.WebAdminAuthorizeAll = false;
        return s;
    }
};

TEST_F(StationWebTest, ServesTheSnapshotTheTickFillsAndKeepsTheStatusWord) {
    const int port = test::freeLoopbackPort();
    startWith(openSettings(port));
    ASSERT_TRUE(station->startWebService()) << station->webServiceError();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[0], "Enabled (0 users)");
    EXPECT_EQ(station->webServicePort(), port);
    addRows({{"a:8000", {.listeners = "12", .maxListeners = "100", .song = "Song <1>"}}});

    // Before logging starts nothing has been copied: the sleeping notice.
    EXPECT_NE(test::get(port, "/").find("Zarnik is sleeping"), std::string::npos);

    station->toggleLogging();
    settle();
    ticks(1);
    const std::string page = test::get(port, "/index.html");
    EXPECT_NE(page.find("a:8000"), std::string::npos) << page;
    EXPECT_NE(page.find("Song &lt;1&gt;"), std::string::npos);
    EXPECT_NE(page.find("Refresh: 30\r\n"), std::string::npos);
    EXPECT_EQ(station->freshSnapshot()->serviceWords[0], "Enabled (0/32 Users)");
    const std::string xml = test::get(port, "/znk.xml");
    EXPECT_NE(xml.find("<total_listeners>12</total_listeners>"), std::string::npos);
    EXPECT_EQ(page.find("Zarnik is sleeping"), std::string::npos);

    // Logging off again: the rows stay, under the notice that says why they stand still.
    station->toggleLogging();
    settle();
    const std::string off = test::get(port, "/index.html");
    ASSERT_NE(off.find("Zarnik is sleeping"), std::string::npos) << off;
    EXPECT_LT(off.find("Zarnik is sleeping"), off.find("<th>Status</th>"));
    EXPECT_NE(off.find("a:8000"), std::string::npos);

    // Close-down stops the service.
    station->close();
    EXPECT_EQ(station->freshSnapshot()->serviceWords[0], "Disabled");
    EXPECT_EQ(station->webServicePort(), 0);
    test::Client after(port);
    EXPECT_FALSE(after.ok());
}

// After the list is edited between checks, every face tells the same totals: the sums of the
// rows listed at that moment. The peak is the highest of them shown.
TEST_F(StationWebTest, EveryFaceTellsTheListedRowsSumsAfterAnEditBetweenChecks) {
    const int port = test::freeLoopbackPort();
    startWith(openSettings(port));
    ASSERT_TRUE(station->startWebService()) << station->webServiceError();
    addRows({{"a:8000", {.listeners = "12", .maxListeners = "100"}},
             {"b:8000", {.listeners = "7", .maxListeners = "50"}},
             {"c:8000", {.listeners = "3", .maxListeners = "20"}},
             {"e:8000", {.listeners = "5 (peak 9)", .maxListeners = "10"}}});
    probes.set("d:8000", {.listeners = "40", .maxListeners = "60"});

    // Each face's listeners and capacity, as text; the peak where a face shows one.
    struct Face {
        std::string name, listeners, capacity;
    };
    const auto faces = [&] {
        // The web serves the last published snapshot: let a pending one out first.
        station->freshSnapshot();
        const test::MetricSamples metrics(test::bodyOf(test::get(port, "/metrics")));
        const std::string xml = test::bodyOf(test::get(port, "/znk.xml"));
        const nlohmann::json json =
            nlohmann::json::parse(test::bodyOf(test::get(port, "/status.json")));
        const std::string status = handleStationRequest(*station, "status");
        const auto statusField = [&](const std::string& name) {
            const std::size_t at = status.find(name + "=");
            if (at == std::string::npos) return "(no " + name + ")";
            const std::size_t from = at + name.size() + 1;
            return status.substr(from, status.find('\t', from) - from);
        };
        const std::string index = test::bodyOf(test::get(port, "/index.html"));
        const std::string footer = "<td><b>";
        const std::size_t at = index.rfind(footer);
        const std::string indexTotals =
            at == std::string::npos
                ? "/"
                : index.substr(at + footer.size(), index.find("</b>", at) - at - footer.size());
        return std::vector<Face>{
            {"/metrics", metrics("zarnik_listeners"), metrics("zarnik_capacity")},
            {"/znk.xml", test::xmlValue(xml, "total_listeners"),
             test::xmlValue(xml, "total_max_listeners")},
            {"/status.json", test::number(json["listeners"]), test::number(json["capacity"])},
            {"status", statusField("listeners"), statusField("capacity")},
            {"query", handleStationRequest(*station, "query 102 -1"),
             handleStationRequest(*station, "query 103 -1")},
            {"/index.html", indexTotals.substr(0, indexTotals.find('/')),
             indexTotals.substr(indexTotals.find('/') + 1)},
            {"peak", metrics("zarnik_listeners_peak"), test::number(json["peak_listeners"])},
        };
    };
    const auto expectFaces = [&](const char* when, const std::string& listeners,
                                 const std::string& capacity, const std::string& peak) {
        SCOPED_TRACE(when);
        for (Face f : faces()) {
            if (f.name == "query") {
                f.listeners = f.listeners.substr(f.listeners.find(' ') + 1);
                f.capacity = f.capacity.substr(f.capacity.find(' ') + 1);
            }
            if (f.name == "peak") {
                EXPECT_EQ(f.listeners, peak) << "/metrics";
                EXPECT_EQ(f.capacity, peak) << "/status.json";
                continue;
            }
            EXPECT_EQ(f.listeners, listeners) << f.name;
            EXPECT_EQ(f.capacity, capacity) << f.name;
        }
    };

    station->toggleLogging();
    settle();
    expectFaces("after the first check", "27", "180", "27");

    // Between checks: a row goes, another is pointed at a new server not yet checked.
    ASSERT_TRUE(station->removeServer(1));
    ASSERT_EQ(station->editServer(1, "d:8000"), ServerList::EditResult::Edited);
    expectFaces("after the edit", "17", "110", "27");

    ticks(station->freshSnapshot()->settings->TouchInterval + 1 -
          station->freshSnapshot()->cycleTick);
    settle();
    expectFaces("after the next check", "57", "170", "57");
}

TEST_F(StationWebTest, PortInUseOrZeroLeavesTheStationRunningWithoutIt) {
    const int port = test::freeLoopbackPort();
    AppSettings s = openSettings(port);
    startWith(s);
    ASSERT_TRUE(station->startWebService());

    // A second station on the same port.
    TempDir other;
    StationOptions o;
    o.clock = &clock;
    o.stationDir = other.path;
    o.webBindAddress = "127.0.0.1";
    Station second(std::move(o));
    second.setSettings(s);
    EXPECT_FALSE(second.startWebService());
    EXPECT_EQ(second.freshSnapshot()->serviceWords[0], "Socket Error");
    EXPECT_NE(second.webServiceError().find("cannot listen on port " + std::to_string(port)),
              std::string::npos);
    EXPECT_NE(test::readFile(other.path / "RIZoriru.log").find("bind(...) failure"),
              std::string::npos);
    listRows(second, {"still:1"});
    EXPECT_EQ(second.freshSnapshot()->rows.size(), 1u);

    // Port 0: no service, status "Disabled"; a new port moves it there.
    s.WebAdminPort = 0;
    station->setSettings(s);
    EXPECT_TRUE(station->startWebService());
    EXPECT_EQ(station->freshSnapshot()->serviceWords[0], "Disabled");
    EXPECT_FALSE(test::Client(port).ok());
    const int moved = test::freeLoopbackPort();
    s.WebAdminPort = moved;
    station->setSettings(s);
    ASSERT_TRUE(station->startWebService());
    EXPECT_NE(test::get(moved, "/about.html").find("200 OK"), std::string::npos);
}

TEST_F(StationWebTest, CommandsRunOnTheStationThreadAndAreDroppedWhenTheServiceStops) {
    startWith(openSettings(test::freeLoopbackPort()));
    ASSERT_TRUE(station->startWebService());
    WebHost& host = station->webHost();
    std::string why = "stale";
    EXPECT_TRUE(host.runCommand({WebCommand::Kind::Add, -1, "x:8000"}, why));
    EXPECT_EQ(why, "");
    EXPECT_TRUE(host.runCommand({WebCommand::Kind::Add, -1, "y:8000"}, why));
    EXPECT_TRUE(host.runCommand({WebCommand::Kind::Default, 1, ""}, why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(station->freshSnapshot()->rows.size(), 2u);
    EXPECT_EQ(station->freshSnapshot()->defaultServer, 1);
    // The page the browser is sent back to shows the changes, though logging is off and no
    // tick has copied the list.
    const SnapshotPtr snap = host.snapshot();
    ASSERT_EQ(snap->servers.size(), 2u);
    EXPECT_EQ(snap->servers[1].address, "y:8000");
    EXPECT_EQ(snap->defaultServer, 1);
    EXPECT_TRUE(host.runCommand({WebCommand::Kind::StartStop, -1, ""}, why));
    EXPECT_TRUE(station->freshSnapshot()->logging);

    // A refused add or edit comes back with the words the desktop and the command line use,
    // and changes nothing.
    const struct {
        WebCommand command;
        const char* why;
    } refused[] = {
        {{WebCommand::Kind::Add, -1, "http://X:8000/"}, kDuplicateServerMessage},
        {{WebCommand::Kind::Add, -1, "a b:8000"}, kAddressCharactersMessage},
        {{WebCommand::Kind::Add, -1, "http://"}, kEmptyServerMessage},
        {{WebCommand::Kind::Add, -1, std::string(2000, 'a')}, kAddressLengthMessage},
        {{WebCommand::Kind::Edit, 0, "y:8000"}, kDuplicateServerMessage},
        {{WebCommand::Kind::Edit, 0, "z:8000\tq"}, kAddressCharactersMessage},
        {{WebCommand::Kind::Edit, 0, ""}, kEmptyServerMessage},
        {{WebCommand::Kind::Edit, 7, "z:8000"}, kNoSuchRowMessage},
    };
    for (const auto& c : refused) {
        why.clear();
        EXPECT_TRUE(host.runCommand(c.command, why));
        EXPECT_EQ(why, c.why) << c.command.text;
    }
    EXPECT_EQ(station->freshSnapshot()->rows.size(), 2u);
    EXPECT_EQ(station->freshSnapshot()->cells[0][0], "x:8000");
    EXPECT_EQ(station->freshSnapshot()->cells[1][0], "y:8000");

    // A command queued behind a busy station thread is dropped when the service stops, instead
    // of holding the stop (which may itself run on the station thread) for ever.
    std::promise<void> release, entered;
    std::shared_future<void> released = release.get_future().share();
    std::thread busy([&] {
        station->call([&] {
            entered.set_value();
            released.wait();
        });
    });
    // The station thread is held before the command is sent (a due cycle may come first).
    entered.get_future().wait();
    auto pending = std::async(std::launch::async, [&] {
        std::string ignored;
        return host.runCommand({WebCommand::Kind::Delete, 0, ""}, ignored);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    station->stopWebService();
    EXPECT_FALSE(pending.get());
    release.set_value();
    busy.join();
    station->call([] {});
    EXPECT_EQ(station->freshSnapshot()->rows.size(), 2u);
}

}  // namespace
}  // namespace zarnik::testing
