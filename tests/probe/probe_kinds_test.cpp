// Type decision and the status reading of each server kind, against scripted loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "probe/probe_test_host.h"
#include "support/loopback_server.h"

namespace zarnik {
namespace {

using test::cell;
using test::LoopbackServer;
using test::Reply;
using test::TestProbeHost;

std::string ok(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.0 200 OK\r\n" + headers + "\r\n" + body;
}

// The path of a recorded "GET /path HTTP/1.0" request.
std::string pathOf(const std::string& request) {
    std::size_t a = request.find(' ') + 1;
    return request.substr(a, request.find(' ', a) - a);
}

bool hasHeader(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(ProbeShoutcast, OnlinePageFillsEntryAndRow) {
    LoopbackServer server(Reply::send(
        "ICY 200 OK\r\ncontent-type:text/html\r\n\r\n<b>Server is currently up and public.</b>"
        "<font class=default><b>Stream is up at 128 kbps with <B>12 of 100 listeners (9 "
        "unique)</b></td></tr><tr><td>Stream Title: </font></td><td><font "
        "class=default><b>Radio Zed</b></td></tr><tr><td>Current Song: </font></td><td><font "
        "class=default><b>Band - Tune</b></td></tr>"));
    TestProbeHost host;
    RowHandle row = host.add(server.address());
    RowView v = test::probe(host, row);

    EXPECT_EQ(v.icon, kIconShoutcast);
    EXPECT_EQ(v.entry.serverType, "SHOUTcast");
    EXPECT_EQ(v.entry.status, "Online");
    EXPECT_EQ(v.entry.listeners.text(), "12");
    EXPECT_EQ(v.entry.maxListeners.text(), "100");
    EXPECT_EQ(v.entry.bitrate.text(), "128");
    EXPECT_EQ(v.entry.description, "Radio Zed");
    EXPECT_EQ(v.entry.currentSong, "Band - Tune");
    EXPECT_EQ(v.entry.address, server.address());
    EXPECT_EQ(v.cells,
              (std::array<std::string, kColumnCount>{server.address(), "Radio Zed", "Band - Tune",
                                                     "Online", "12/100", "128 kbps"}));
    EXPECT_EQ(host.songs(), std::vector<std::string>{"Band - Tune"});
}

TEST(ProbeShoutcast, WithoutSourceEmptiesFiguresAndCredentials) {
    LoopbackServer server(Reply::send("ICY 200 OK\r\n\r\n<b>Server is currently down.</b>"));
    TestProbeHost host;
    RowHandle row = host.add(server.address());
    {
        std::lock_guard lock(row->listGuard);
        row->entry.listeners = Figure::read("5");
        row->entry.authUser = "u";
        row->entry.lastError = "Connection Failed";
        row->cell(Column::Song) = "old song";
        row->cell(Column::Listeners) = "5/10";
    }
    RowView v = test::probe(host, row);
    EXPECT_EQ(cell(v, Column::Status), "Offline (No Source!)");
    EXPECT_EQ(cell(v, Column::Song), "");
    EXPECT_EQ(cell(v, Column::Listeners), "");
    EXPECT_EQ(v.entry.listeners.text(), "");
    EXPECT_EQ(v.entry.authUser, "");
    EXPECT_EQ(v.entry.status, "Offline");
    EXPECT_EQ(v.entry.lastError, "No Source");
}

TEST(ProbeTypes, RefusedSoftware) {
    struct Case {
        std::string reply;
        std::string status;
        std::string serverType;
        int icon;
        std::string listeners;  // "5" as prefilled when left alone
    } cases[] = {
        {"ICY 200 OK\r\nicy-notice2:SHOUTcast Distributed Network Audio Server/Linux "
         "v1.9.8<BR>\r\n\r\n",
         "Unsupported SHOUTcast Server! (SHOUTcast Distributed Network Audio Server/Linux "
         "v1.9.8)",
         "SHOUTcast Distributed Network Audio Server/Linux v1.9.8", kIconShoutcast, "5"},
        {ok("", "Server: icecast/1.3.12\r\n"), "Icecast 1.x Not Supported", "Icecast1",
         kIconIcecast, ""},
        {ok("", "Server: Apache/2.4.57 (Debian)\r\n"),
         "Unsupported Server! (Apache/2.4.57 (Debian))", "Apache/2.4.57 (Debian)", kIconNone, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server(Reply::send(c.reply));
        TestProbeHost host;
        RowHandle row = host.add(server.address());
        {
            std::lock_guard lock(row->listGuard);
            row->entry.listeners = Figure::read("5");
            row->entry.authUser = "u";
        }
        RowView v = test::probe(host, row);
        EXPECT_EQ(cell(v, Column::Status), c.status);
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(v.entry.serverType, c.serverType);
        EXPECT_EQ(v.icon, c.icon);
        EXPECT_EQ(v.entry.listeners.text(), c.listeners);
        EXPECT_EQ(v.entry.authUser, c.serverType == "Icecast1" ? "" : "u");
        EXPECT_EQ(v.entry.probeState, "");
    }
}

const char* kSteamcastStatus =
    "<status><source><mount>/other</mount><nodes>1</nodes><max_nodes>2</max_nodes></source>"
    "<source><mount>/live</mount><name>Rock &#38; Roll &amp; more</name><nodes>7</nodes>"
    "<max_nodes>64</max_nodes><meta_song>Caf&#233; Song</meta_song><bitrate>128</bitrate>"
    "</source></status>";

TEST(ProbeSteamcast, ReadsItsMountDecodedAndKeepsItsKind) {
    std::atomic<bool> withHeader{true};
    LoopbackServer server([&](const std::string& request) {
        if (pathOf(request) == "/status.xml") return Reply::send(ok(kSteamcastStatus));
        return Reply::send(ok("", withHeader ? "Server: Steamcast/0.9.75b\r\n" : ""));
    });
    TestProbeHost host;
    RowHandle row = host.add(server.address() + "/live");
    RowView v = test::probe(host, row);

    EXPECT_EQ(v.icon, kIconSteamcast);
    EXPECT_EQ(v.entry.serverType, "Steamcast");
    EXPECT_EQ(v.entry.listeners.text(), "7");
    EXPECT_EQ(v.entry.maxListeners.text(), "64");
    EXPECT_EQ(v.entry.description, "Rock & Roll & more");  // decoded once
    EXPECT_EQ(v.entry.currentSong, "Caf\xE9 Song");
    EXPECT_EQ(cell(v, Column::Listeners), "7/64");
    EXPECT_EQ(cell(v, Column::Bitrate), "128 kbps");
    EXPECT_EQ(cell(v, Column::Status), "Online");

    // A later reply without a Server header is still read as Steamcast.
    withHeader = false;
    v = test::probe(host, row);
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(v.entry.serverType, "Steamcast");
    EXPECT_EQ(server.requestCount(), 4u);

    // A document without this mount: no source.
    RowHandle missing = host.add(server.address() + "/gone");
    v = test::probe(host, missing);
    EXPECT_EQ(cell(v, Column::Status), "Offline (No Source!)");
    EXPECT_EQ(v.entry.lastError, "No Source");
}

// An Icecast 2 whose admin pages need admin/secret; `listeners` is what the mount reports.
struct Icecast {
    std::string listeners = "3";
    std::string song = "<artist>Band</artist><title>Tune</title>";
    LoopbackServer server{[this](const std::string& request) {
        if (pathOf(request) != "/admin/stats.xml") {
            return Reply::send(ok("", "Server: Icecast 2.4.4\r\n"));
        }
        if (!hasHeader(request, "Authorization: Basic YWRtaW46c2VjcmV0")) {
            return Reply::send("HTTP/1.0 401 Authentication Required\r\n\r\n");
        }
        return Reply::send(
            ok("<icestats><source mount=\"/other\"><listeners>99</listeners></source>"
               "<source mount=\"/stream\"><listeners>" +
               listeners + "</listeners>" + song +
               "<bitrate>128</bitrate><server_name>Zed FM</server_name></source></icestats>"));
    }};
    std::string address() const { return server.address() + "/stream"; }
};

TEST(ProbeIcecast2, ReadsItsMountWithStoredCredentialsAndKeepsThePeak) {
    Icecast ice;
    TestProbeHost host;
    RowHandle row = host.add(ice.address());
    host.setAuth(ice.address() + "_USER", "admin");
    host.setAuth(ice.address() + "_PASS", "secret");

    RowView v = test::probe(host, row);
    EXPECT_EQ(host.asked(), 0);
    EXPECT_EQ(v.icon, kIconIcecast);
    EXPECT_EQ(v.entry.serverType, "Icecast2");
    EXPECT_EQ(v.entry.authUser, "admin");
    EXPECT_EQ(v.cells, (std::array<std::string, kColumnCount>{
                           ice.address(), "Zed FM", "Band - Tune", "Online", "3/3", "128 kbps"}));

    ice.listeners = "1";
    ice.song = "<title>Only Title</title>";
    v = test::probe(host, row);
    EXPECT_EQ(cell(v, Column::Listeners), "1/3") << "the peak stays";
    EXPECT_EQ(v.entry.currentSong, "Only Title");

    ice.listeners = "0";
    ice.song = "";
    RowHandle fresh = host.add(ice.server.address() + "/stream/");  // a path ending in a slash
    {
        std::lock_guard lock(fresh->listGuard);
        fresh->entry.authUser = "admin";
        fresh->entry.authPassword = "secret";
    }
    v = test::probe(host, fresh);
    EXPECT_EQ(cell(v, Column::Status), "Offline (No Source!)")
        << "mount \"/stream/\" is not listed";
    ice.listeners = "0";
    RowHandle zero = host.add("localhost:" + ice.server.portText() + "/stream");
    {
        std::lock_guard lock(zero->listGuard);
        zero->entry.authUser = "admin";
        zero->entry.authPassword = "secret";
    }
    v = test::probe(host, zero);
    EXPECT_EQ(cell(v, Column::Listeners), "0/1");
    EXPECT_EQ(v.entry.currentSong, "");
}

TEST(ProbeIcecast2, UnauthorizedWhenNobodyCanAnswer) {
    Icecast ice;
    TestProbeHost host;
    RowHandle row = host.add(ice.address());
    {
        std::lock_guard lock(row->listGuard);
        row->entry.listeners = Figure::read("4");
    }
    RowView v = test::probe(host, row);
    EXPECT_EQ(host.asked(), 1);
    EXPECT_EQ(cell(v, Column::Status), "Unauthorized");
    EXPECT_EQ(v.entry.status, "Offline");
    EXPECT_EQ(v.entry.listeners.text(), "");
    EXPECT_EQ(v.entry.probeState, "");
    // Without credentials only the public documents are asked for, which this server lacks.
    ASSERT_EQ(ice.server.requestCount(), 3u);
    EXPECT_EQ(pathOf(ice.server.requests()[1]), "/status-json.xsl");
    EXPECT_EQ(pathOf(ice.server.requests()[2]), "/admin/publicstats?mount=/stream");

    // Stored credentials that the server refuses: no question, and they stay as stored.
    host.setAuth(ice.address() + "_USER", "admin");
    host.setAuth(ice.address() + "_PASS", "wrong");
    v = test::probe(host, row);
    EXPECT_EQ(host.asked(), 1);
    EXPECT_EQ(cell(v, Column::Status), "Unauthorized");
    EXPECT_EQ(v.entry.authPassword, "wrong");

    // Only a user name stored: it is not taken for a login, but a refusal sets the credentials
    // back to what was read.
    RowHandle half = host.add(ice.server.address() + "/other");
    host.setAuth(ice.server.address() + "/other_USER", "admin");
    v = test::probe(host, half);
    EXPECT_EQ(host.asked(), 2);
    EXPECT_EQ(cell(v, Column::Status), "Unauthorized");
    EXPECT_EQ(v.entry.authUser, "admin");
    EXPECT_EQ(v.entry.authPassword, "");
}

TEST(ProbeIcecast2, AsksUntilAcceptedAndSavesWhenTold) {
    Icecast ice;
    TestProbeHost host;
    RowHandle row = host.add(ice.address());
    host.answer(Credentials{"admin", "", false});       // a field left empty: asked again
    host.answer(Credentials{"admin", "guess", false});  // refused: asked again
    host.answer(Credentials{"admin", "secret", true});  // accepted, to be saved
    RowView v = test::probe(host, row);
    EXPECT_EQ(host.asked(), 3);
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(v.entry.authPassword, "secret");
    EXPECT_EQ(host.auth(ice.address() + "_USER"), "admin");
    EXPECT_EQ(host.auth(ice.address() + "_PASS"), "secret");
}

TEST(ProbePeer, ReadsTheStatusDocument) {
    std::string document =
        "<?xml version=\"1.0\"?><znk><total_listeners>17</total_listeners>"
        "<default_song>A &amp; B</default_song><server><description>Peer FM</description>"
        "<bitrate>64</bitrate></server></znk>";
    LoopbackServer server([&](const std::string& request) {
        if (pathOf(request) != "/znk.xml") return Reply::send(ok("", "Server: Zarnik/v1.1.1\r\n"));
        if (!hasHeader(request, "Authorization: Basic YWRtaW46YWRtaW4=")) {
            return Reply::send("HTTP/1.0 401 Unauthorized\r\n\r\n");
        }
        return Reply::send(ok(document));
    });
    TestProbeHost host;
    RowHandle row = host.add(server.address());
    host.setAuth(server.address() + "_USER", "admin");
    host.setAuth(server.address() + "_PASS", "admin");

    RowView v = test::probe(host, row);
    EXPECT_EQ(v.icon, kIconPeer);
    EXPECT_EQ(v.entry.serverType, "Zarnik/v1.1.1");
    EXPECT_EQ(v.entry.currentSong, "A & B") << "decoded once";
    EXPECT_EQ(v.cells, (std::array<std::string, kColumnCount>{server.address(), "Peer FM", "A & B",
                                                              "Online", "17/17", "64"}));

    document = "<znk><default_song>x</default_song></znk>";  // no total listeners element
    v = test::probe(host, row);
    EXPECT_EQ(cell(v, Column::Status), "Offline");
    EXPECT_EQ(v.entry.listeners.text(), "");
    EXPECT_EQ(v.entry.maxListeners.text(), "");
}

// A Nanocaster that streams on its status address, and the Live365 web host.
struct Live365 {
    std::string record = "ok,radiozed,ON,12,100,a,b,c,d,128,e";
    std::string password;  // when set, the record is refused for any other password
    LoopbackServer nanocaster{
        Reply::stream("ICY 200 OK\r\nServer: Nanocaster/2.2\r\nicy-name: Zed Live\r\n\r\n",
                      std::string(2048, '\x55'))};
    LoopbackServer web{[this](const std::string& request) {
        std::string path = pathOf(request);
        if (path.rfind("/cgi-bin/bcinfo.cgi?", 0) == 0) {
            if (!password.empty() &&
                path.find("&password=" + password + "&") == std::string::npos) {
                return Reply::send("HTTP/1.0 403 Forbidden\r\n\r\n");
            }
            return Reply::send(ok(record));
        }
        if (path.rfind("/pls/front?", 0) == 0) {
            return Reply::send(
                ok("var x = {\n\t\t\t\ttitle:\"Tune\",\n\t\t\t\tartist:\"Band\",\n}"));
        }
        return Reply::send("HTTP/1.0 404 Not Found\r\n\r\n");
    }};
};

TEST(ProbeLive365, LooksTheStationUpOnTheWebHost) {
    Live365 live;
    TestProbeHost host;
    host.live365 = live.web.address();
    RowHandle row = host.add(live.nanocaster.address());
    host.setAuth(live.nanocaster.address() + "_USER", "member");
    host.setAuth(live.nanocaster.address() + "_PASS", "p&w #1");

    RowView v = test::probe(host, row);
    EXPECT_EQ(v.icon, kIconLive365);
    EXPECT_EQ(v.entry.serverType, "Live365");
    EXPECT_EQ(v.entry.description, " Zed Live") << "the blank after the colon stays";
    EXPECT_EQ(v.cells, (std::array<std::string, kColumnCount>{live.nanocaster.address(),
                                                              " Zed Live", "Band - Tune", "Online",
                                                              "12/100", "128 kbps"}));
    auto requests = live.web.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The password is form-encoded: its "&" and "#" would otherwise cut it short.
    EXPECT_EQ(pathOf(requests[0]),
              "/cgi-bin/bcinfo.cgi?membername=member&password=p%26w+%231&version=2");
    EXPECT_EQ(pathOf(requests[1]), "/pls/front?handler=playlist&cmd=view&handle=member&site=..");
}

TEST(ProbeLive365, AsksForTheMemberSavesItAndLeavesAnOperatorRelay) {
    Live365 live;
    live.password = "pw";
    LoopbackServer relay(
        Reply::stream("ICY 200 OK\r\nServer: Nanocaster/2.2\r\nicy-name:Live365 Operator 7\r\n\r\n",
                      std::string(2048, '\x55')));
    TestProbeHost host;
    host.live365 = live.web.address();
    RowHandle row = host.add("127.0.0.1:1");  // reached through an earlier redirect
    {
        std::lock_guard lock(row->listGuard);
        row->entry.trueLocation = relay.address();
    }
    host.answer(Credentials{"member", "bad", false});  // refused: asked again
    host.answer(Credentials{"member", "pw", true});
    RowView v = test::probe(host, row);
    EXPECT_EQ(host.asked(), 2);
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(v.entry.description, "Live365 Operator 7");
    EXPECT_EQ(v.entry.trueLocation, "") << "an operator relay is not kept as the true location";
    EXPECT_EQ(host.auth("127.0.0.1:1_USER"), "member");
    EXPECT_EQ(host.auth("127.0.0.1:1_PASS"), "pw");
    EXPECT_EQ(live.web.requestCount(), 4u) << "two tries, the final request and the song";
}

TEST(ProbeLive365, OffAirOrNoMemberEndsOffline) {
    Live365 live;
    live.record = "ok,radiozed,OFF,12,100,a,b,c,d,128,e";
    TestProbeHost host;
    host.live365 = live.web.address();
    RowHandle row = host.add(live.nanocaster.address());
    host.setAuth(live.nanocaster.address() + "_USER", "member");
    host.setAuth(live.nanocaster.address() + "_PASS", "pw");
    RowView v = test::probe(host, row);
    EXPECT_EQ(cell(v, Column::Status), "Offline");
    EXPECT_EQ(v.entry.authUser, "member") << "the credentials stay";
    EXPECT_EQ(live.web.requestCount(), 1u) << "no song request";

    TestProbeHost headless;
    headless.live365 = live.web.address();
    v = test::probe(headless, headless.add(live.nanocaster.address()));
    EXPECT_EQ(cell(v, Column::Status), "Offline");
    EXPECT_EQ(v.entry.probeState, "");
    EXPECT_EQ(live.web.requestCount(), 1u);
}

}  // namespace
}  // namespace zarnik
