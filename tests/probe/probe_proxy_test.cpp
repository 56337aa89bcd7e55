// Servers as they are deployed today, simulated by streamsim: HTTP/1.1 replies, chunked bodies,
// lower-case header names, reverse proxies in front of every kind, Icecast's public status
// without the admin password, Icecast 2.5 and icecast-kh.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/text.h"
#include "probe/probe_test_host.h"
#include "support/loopback_server.h"
#include "support/streamsim.h"

namespace zarnik {
namespace {

using test::cell;
using test::StreamSim;
using test::TestProbeHost;

// Server n of the run is line n.
const char* kServers =
    R"(icecast2 path=stream listeners=4 name="Tom & Jerry FM" artist="Tom & Jerry" title="Cat <3 Mouse"
icecast2 path=stream hidden=1
icecast25 path=live listeners=6 public=0
icecast-kh path=kh listeners=7
proxy backend=@0
proxy backend=@0 passserver=1
proxy backend=@99
zarnik listeners=17 name="Peer & Co" bitrate=64
proxy backend=@7
shoutcast listeners=5 max=9 name="Zed FM"
proxy backend=@9
dnas2 listeners=8 name="DNAS Two" http=1.1 chunked=1 lower=1
proxy backend=@11
other
proxy backend=@13
close
proxy backend=@15 server=Caddy
shoutcast listeners=3 max=50 http=1.1 chunked=1 lower=1
steamcast path=live listeners=2 chunked=1 lower=1 hold=1 http=1.1
proxy backend=@1
proxy backend=@0 chunked=1 lower=1
live365
proxy backend=@21
steamcast path=live listeners=3 hold=1
zarnik user= password= listeners=9 name=Open
)";

class ProbeProxy : public testing::Test {
  protected:
    static void SetUpTestSuite() { sim_ = std::make_unique<StreamSim>(kServers); }
    static void TearDownTestSuite() { sim_.reset(); }
    static std::unique_ptr<StreamSim> sim_;
};
std::unique_ptr<StreamSim> ProbeProxy::sim_;

struct Expected {
    std::string status, listeners, description, song, lastError, serverType;
};

void expectRow(const RowView& v, const Expected& want) {
    EXPECT_EQ(cell(v, Column::Status), want.status);
    EXPECT_EQ(v.entry.status, want.status == "Online" ? "Online" : "Offline");
    EXPECT_EQ(cell(v, Column::Listeners), want.listeners);
    EXPECT_EQ(v.entry.description, want.description);
    EXPECT_EQ(v.entry.currentSong, want.song);
    EXPECT_EQ(v.entry.lastError, want.lastError);
    if (!want.serverType.empty()) {
        EXPECT_EQ(v.entry.serverType, want.serverType);
    }
    EXPECT_EQ(v.entry.probeState, "");
}

// Every row reads without credentials and without asking anyone; the same server reads the same
// whether a proxy stands in front of it and whether the proxy passes its Server header on.
TEST_F(ProbeProxy, ReadsWhatIsDeployed) {
    const std::string song = "The Simulators - Loopback Blues";
    const Expected tom{"Online", "4/4",     "Tom & Jerry FM", "Tom & Jerry - Cat <3 Mouse",
                       "",       "Icecast2"};
    struct Case {
        const char* name;
        std::size_t server;
        const char* path;
        Expected want;
    } cases[] = {
        {"Icecast 2.4, public status, texts decoded once", 0, "/stream", tom},
        {"behind a proxy naming itself", 4, "/stream", tom},
        {"behind a proxy passing Server on", 5, "/stream", tom},
        {"behind a proxy with chunked, lower-case replies", 20, "/stream", tom},
        {"Icecast 2.5, /admin/publicstats",
         2,
         "/live",
         {"Online", "6/6", "Streamsim Radio", song, "", "Icecast2"}},
        {"icecast-kh, HTTP/1.1",
         3,
         "/kh",
         {"Online", "7/7", "Streamsim Radio", song, "", "Icecast2"}},
        {"a proxy whose back end is down",
         6,
         "",
         {"Offline (502 Bad Gateway)", "", "", "", "502 Bad Gateway", ""}},
        {"a proxy whose back end refuses",
         16,
         "",
         {"Offline (502 Bad Gateway)", "", "", "", "502 Bad Gateway", ""}},
        {"SHOUTcast 1 behind a proxy", 10, "", {"Online", "5/9", "Zed FM", song, "", "SHOUTcast"}},
        {"SHOUTcast 1, HTTP/1.1, chunked, lower-case",
         17,
         "",
         {"Online", "3/50", "Streamsim Radio", song, "", "SHOUTcast"}},
        {"DNAS 2, HTTP/1.1, chunked, lower-case",
         11,
         "",
         {"Online", "8/100", "DNAS Two", song, "", "SHOUTcast2"}},
        {"DNAS 2 behind a proxy", 12, "", {"Online", "8/100", "DNAS Two", song, "", "SHOUTcast2"}},
        {"Steamcast, chunked, lower-case, held open",
         18,
         "/live",
         {"Online", "2/100", "Streamsim Radio", song, "", "Steamcast"}},
        {"a peer whose document is open to all", 24, "", {"Online", "9/9", "Open", song, "", ""}},
        {"a web server behind a proxy",
         14,
         "",
         {"Unsupported Server! (nginx/1.22.1)", "", "", "", "", "nginx/1.22.1"}},
        {"a proxy's own 404", 22, "", {"Offline (404 Not Found)", "", "", "", "404 Not Found", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProbeHost host;
        host.touch = 10;
        RowView v = test::probe(host, host.add(sim_->address(c.server) + c.path));
        expectRow(v, c.want);
        EXPECT_EQ(host.asked(), 0);
    }
}

// Credentials kept for a row: Icecast's statistics are read with them (through a proxy too), and
// a hidden mount without them stays "Unauthorized" after the one question nobody answers.
TEST_F(ProbeProxy, IcecastWithAndWithoutThePassword) {
    struct Case {
        const char* name;
        std::size_t server;
        const char* path;
        bool credentials;
        Expected want;
        int asked;
    } cases[] = {
        {"stats with the password",
         0,
         "/stream",
         true,
         {"Online", "4/4", "Tom & Jerry FM", "Tom & Jerry - Cat <3 Mouse", "", "Icecast2"},
         0},
        {"stats through the proxy passing Server on",
         5,
         "/stream",
         true,
         {"Online", "4/4", "Tom & Jerry FM", "Tom & Jerry - Cat <3 Mouse", "", "Icecast2"},
         0},
        {"stats through the proxy",
         4,
         "/stream",
         true,
         {"Online", "4/4", "Tom & Jerry FM", "Tom & Jerry - Cat <3 Mouse", "", "Icecast2"},
         0},
        {"icecast-kh stats",
         3,
         "/kh",
         true,
         {"Online", "7/7", "Streamsim Radio", "The Simulators - Loopback Blues", "", "Icecast2"},
         0},
        {"hidden mount", 1, "/stream", false, {"Unauthorized", "", "", "", "", ""}, 1},
        {"hidden mount behind a proxy",
         19,
         "/stream",
         false,
         {"Unauthorized", "", "", "", "", ""},
         1},
        {"hidden mount, password kept",
         1,
         "/stream",
         true,
         {"Online", "12/12", "Streamsim Radio", "The Simulators - Loopback Blues", "", "Icecast2"},
         0},
        // The server lists its mounts publicly and this one is neither listed nor served.
        {"mount without a source",
         0,
         "/gone",
         false,
         {"Offline (No Source!)", "", "", "", "No Source", ""},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProbeHost host;
        host.touch = 10;
        const std::string address = sim_->address(c.server) + c.path;
        if (c.credentials) {
            host.setAuth(address + "_USER", "admin");
            host.setAuth(address + "_PASS", "hackme");
        }
        RowView v = test::probe(host, host.add(address));
        expectRow(v, c.want);
        EXPECT_EQ(host.asked(), c.asked);
    }
}

// The kind a row learned through the status documents is asked first on the next probe, and
// forgotten when its documents no longer answer.
TEST_F(ProbeProxy, RemembersTheKindItLearned) {
    TestProbeHost host;
    host.touch = 10;
    const std::string address = sim_->address(8);
    host.setAuth(address + "_USER", "admin");
    host.setAuth(address + "_PASS", "admin");
    RowHandle row = host.add(address);

    const auto before = sim_->requests(sim_->port(8)).size();
    RowView first = test::probe(host, row);
    expectRow(first, {"Online", "17/17", "Peer & Co", "The Simulators - Loopback Blues", "", ""});
    EXPECT_EQ(row->learnedKind, "Zarnik");
    const auto during = sim_->requests(sim_->port(8));
    // The Icecast and SHOUTcast 2 documents were asked before the peer's.
    ASSERT_GT(during.size(), before + 4);
    EXPECT_EQ(during[before + 1].line, "GET /status-json.xsl HTTP/1.0");

    const auto second = sim_->requests(sim_->port(8)).size();
    RowView again = test::probe(host, row);
    EXPECT_EQ(cell(again, Column::Status), "Online");
    const auto after = sim_->requests(sim_->port(8));
    // First request, the peer's document to learn the kind again, then the guarded read.
    ASSERT_EQ(after.size(), second + 3);
    EXPECT_EQ(after[second + 1].line, "GET /znk.xml HTTP/1.0");

    // A row whose learned kind no longer answers starts over.
    {
        std::lock_guard lock(row->listGuard);
        row->learnedKind = "SHOUTcast2";
    }
    RowView moved = test::probe(host, row);
    EXPECT_EQ(cell(moved, Column::Status), "Online");
    EXPECT_EQ(row->learnedKind, "Zarnik");

    // Re-addressing the row forgets what it learned.
    ASSERT_EQ(host.list.edit(0, sim_->address(14), false), ServerList::EditResult::Edited);
    EXPECT_EQ(row->learnedKind, "");
}

// Figures past any real server's are unreadable: stored empty and said in the last error. The
// first unreadable figure is the reason given; a figure at the bound is read as it is.
TEST(ProbeCounts, AbsurdFiguresAreUnreadable) {
    StreamSim sim(
        "shoutcast listeners=40000000000000000000000000000000000000 max=100\n"
        "shoutcast listeners=12 max=10000001\n"
        "shoutcast listeners=10000000 max=10000000 bitrate=100000\n"
        "icecast2 listeners=99999999999\n"
        "shoutcast listeners=12 max=100 bitrate=99999999999999999999\n"
        "icecast2 listeners=3 bitrate=100001\n"
        "zarnik listeners=17 bitrate=1000000000\n"
        "shoutcast listeners=99999999999 max=100 bitrate=99999999999\n"
        "nanocaster user=m password=p listeners=99999999999 bitrate=99999999999\n"
        "live365\n");
    struct Case {
        std::size_t server;
        std::string listeners, bitrate, lastError;
    } cases[] = {
        {0, "/100", "128 kbps", "Unreadable listener count (400000000000000000000000...)"},
        {1, "12/", "128 kbps", "Unreadable listener capacity (10000001)"},
        {2, "10000000/10000000", "100000 kbps", ""},
        // The capacity that the peak rule would take from the count goes with it.
        {3, "/", "128 kbps", "Unreadable listener count (99999999999)"},
        // A bitrate is left as when the server names none.
        {4, "12/100", " kbps", "Unreadable bitrate (99999999999999999999)"},
        {5, "3/3", " kbps", "Unreadable bitrate (100001)"},
        {6, "17/17", "", "Unreadable bitrate (1000000000)"},
        {7, "/100", " kbps", "Unreadable listener count (99999999999)"},
        {8, "/100", " kbps", "Unreadable listener count (99999999999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TestProbeHost host;
        host.live365 = sim.address(9);
        host.setAuth(sim.address(6) + "_USER", "admin");
        host.setAuth(sim.address(6) + "_PASS", "admin");
        host.setAuth(sim.address(8) + "_USER", "m");
        host.setAuth(sim.address(8) + "_PASS", "p");
        RowView v = test::probe(host, host.add(sim.address(c.server)));
        EXPECT_EQ(v.entry.status, "Online");
        EXPECT_EQ(cell(v, Column::Listeners), c.listeners);
        EXPECT_EQ(cell(v, Column::Bitrate), c.bitrate);
        EXPECT_EQ(v.entry.lastError, c.lastError);
        EXPECT_EQ(v.entry.bitrate.value(), decimalPrefix(c.bitrate));
    }
}

// A listener peak past any real server's counts as none: the capacity the peak rule gives
// follows the count, and the reading stays good.
TEST(ProbeCounts, AnAbsurdPeakCountsAsNone) {
    const std::string json =
        R"({"icestats":{"source":{"listenurl":"http://x/live","listeners":"5",)"
        R"("listener_peak":99999999999999999999,"bitrate":128,"server_name":"Peak FM"}}})";
    test::LoopbackServer ice([&](const std::string& request) {
        if (request.rfind("GET /status-json.xsl ", 0) == 0)
            return test::Reply::send("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" +
                                     json);
        return test::Reply::send("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n");
    });
    TestProbeHost host;
    RowView v = test::probe(host, host.add(ice.address() + "/live"));
    EXPECT_EQ(v.entry.status, "Online");
    EXPECT_EQ(cell(v, Column::Listeners), "5/5");
    EXPECT_EQ(cell(v, Column::Bitrate), "128 kbps");
    EXPECT_EQ(v.entry.lastError, "");
}

}  // namespace
}  // namespace zarnik
