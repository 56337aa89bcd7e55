// `zarnik probe` against a real Icecast 2 (the Debian icecast2 package) fed by ffmpeg.
//
// What Icecast 2.4.4 answers, and what the probe relies on:
// - "GET /" as the probe sends it (HTTP/1.0, no Host header) carries "Server: Icecast 2.4.4";
//   the status line is 200 with the packaged "/" alias to the status page, 404 without it.
// - "/admin/stats.xml" without credentials, or with a wrong password, is
//   "HTTP/1.0 401 Authentication Required"; with the admin pair it is "200 OK", one line of XML.
// - The document opens with server-wide elements, a global <listeners> among them, so only the
//   part from <source mount="/MOUNT"> to </source> may be searched. Mounts are listed in name
//   order; a mount without a source is absent altogether.
// - In a source: <bitrate> only when the source announced one (Ice-Bitrate or ice-audio-info
//   request headers; ffmpeg's icecast output sends neither, hence the HTTP PUT source),
//   <server_name> from Ice-Name, <listeners> of that mount.
// - A song set with /admin/metadata?mode=updinfo&song=... on an MP3 mount lands in <title>
//   alone, "Artist - Title" as given; there is no <artist> (Ogg sources get both from the
//   stream's comments). The stats document shows it a moment after the update, and XML-escaped
//   ("&" as "&amp;"), which the probe decodes.
// - Without credentials "/status-json.xsl" gives the same figures of every listed mount to
//   anyone; the mount is found by the path of its "listenurl".
// - The probe's first request names the mount, so Icecast serves it the stream (200, audio,
//   with its Server header) and counts it as a listener until its next write to the closed
//   connection fails. Even then the mount's <listeners> in the stats document can keep the old
//   count for a few seconds (seen on a busy machine: "listener count now 0" in the error log,
//   <listeners>1</listeners> in the document two seconds later). The stats request follows the
//   first request by a second, so the probe may count itself: the tests allow one more.

#include <gtest/gtest.h>

#include <string>

#include "integration/icecast_fixture.h"
#include "integration/probe_once.h"

namespace zarnik::icecast_peer {
namespace {

using namespace std::chrono_literals;

// The listeners the probe read: `expected`, or one more while Icecast's statistics still count
// the probe's own first request to the mount (see the top of this file). Empty when neither.
std::string listenersCountingTheProbe(const Probed& p, int expected) {
    const std::string seen = p.field("listeners");
    for (int n : {expected, expected + 1}) {
        if (seen == std::to_string(n)) return seen;
    }
    return {};
}

// The server itself, seen the way the probe sees it: if this fails, Icecast changed, not Zarnik.
TEST(IcecastPeer, AnswersTheWayTheProbeExpects) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({}, &error)) << error;

    std::string root = exchange(icecast.port(),
                                "GET / HTTP/1.0\r\nUser-Agent: Winamp-Mozilla/4.0 (compatible; "
                                "Zarnik/v1.1.1)\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_NE(root.find("\r\nServer: Icecast 2"), std::string::npos) << root;
    EXPECT_EQ(root.find("\r\nLocation: "), std::string::npos) << root;

    for (const auto& [user, password] :
         {std::pair<std::string, std::string>{"", ""}, {icecast.adminUser(), "wrong"}}) {
        std::string refused = httpGet(icecast.port(), "/admin/stats.xml", user, password);
        EXPECT_EQ(refused.rfind("HTTP/1.0 401 ", 0), 0u) << "user '" << user << "':\n" << refused;
    }

    std::string stats = icecast.stats();
    std::string mount = sourceSection(stats, icecast.options().mount);
    ASSERT_FALSE(mount.empty()) << stats;
    EXPECT_NE(mount.find("<listeners>1</listeners>"), std::string::npos) << mount;
    EXPECT_NE(mount.find("<bitrate>128</bitrate>"), std::string::npos) << mount;
    EXPECT_NE(mount.find("<server_name>Zarnik Test FM</server_name>"), std::string::npos) << mount;
    EXPECT_NE(mount.find("<title>Test Artist - Test Song</title>"), std::string::npos) << mount;
    EXPECT_EQ(mount.find("<artist>"), std::string::npos) << mount;
    // The global count stands before the sources and must not be mistaken for the mount's.
    EXPECT_LT(stats.find("<listeners>"), stats.find("<source mount=")) << stats;
}

TEST(IcecastProbe, ReadsTheMountWithCredentialsFromAuthList) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({}, &error)) << error;

    const std::string address = icecast.address();
    Probed p = probe(address, {.authList = credentials(address, icecast)});
    ASSERT_TRUE(p.parsed()) << p.describe();
    EXPECT_EQ(p.run.exitCode, 0) << p.describe();

    EXPECT_EQ(p.field("serverType"), "Icecast2");
    EXPECT_EQ(p.field("status"), "Online");
    const std::string listeners = listenersCountingTheProbe(p, 1);
    ASSERT_FALSE(listeners.empty()) << p.describe();
    EXPECT_EQ(p.field("maxListeners"), listeners);  // the peak seen since the entry was fresh
    EXPECT_EQ(p.field("bitrate"), "128");
    EXPECT_EQ(p.field("description"), "Zarnik Test FM");
    EXPECT_EQ(p.field("currentSong"), "Test Artist - Test Song");
    EXPECT_EQ(p.field("trueLocation"), "");
    EXPECT_EQ(p.icon(), 2);
    EXPECT_EQ(p.cells(),
              (std::vector<std::string>{address, "Zarnik Test FM", "Test Artist - Test Song",
                                        "Online", listeners + "/" + listeners, "128 kbps"}))
        << p.describe();
}

// An Ogg mount lists artist and title apart and announces its bitrate with ice-audio-info; with
// no listener the count of 0 still shows a capacity of 1.
TEST(IcecastProbe, JoinsArtistAndTitleOfAnOggMount) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.mount = "radio.ogg",
                               .stationName = "Ogg Test FM",
                               .bitrateKbps = 96,
                               .format = IcecastOptions::Format::Ogg,
                               .listener = false},
                              &error))
        << error;

    const std::string address = icecast.address();
    Probed p = probe(address, {.authList = credentials(address, icecast)});
    ASSERT_TRUE(p.parsed()) << p.describe();
    EXPECT_EQ(p.field("status"), "Online");
    EXPECT_EQ(p.field("currentSong"), "Ogg Artist - Ogg Title");
    const std::string listeners = listenersCountingTheProbe(p, 0);
    ASSERT_FALSE(listeners.empty()) << p.describe();
    EXPECT_EQ(p.field("maxListeners"), "1");
    EXPECT_EQ(p.cells(), (std::vector<std::string>{address, "Ogg Test FM", "Ogg Artist - Ogg Title",
                                                   "Online", listeners + "/1", "96 kbps"}))
        << p.describe();
}

TEST(IcecastProbe, RefusedOrMissingStatsEndOffline) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.listener = false}, &error)) << error;

    const std::string address = icecast.address();
    const std::string other = "127.0.0.1:" + std::to_string(icecast.port()) + "/nothing-here";
    struct Case {
        const char* name;
        std::string address;
        std::vector<std::string> authList;
        std::string statusCell;
        std::string lastError;
    };
    const Case cases[] = {
        // No dialog on the command line: a refused pair ends the probe instead of asking again.
        {"wrong password", address, credentials(address, icecast.adminUser(), "not-it"),
         "Unauthorized", ""},
        {"mount without a source", other, credentials(other, icecast), "Offline (No Source!)",
         "No Source"},
        // The public status lists no such mount and Icecast does not serve it: no password
        // would help, so nobody is asked for one.
        {"mount without a source, no credentials", other, {}, "Offline (No Source!)", "No Source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probed p = probe(c.address, {.authList = c.authList});
        ASSERT_TRUE(p.parsed()) << p.describe();
        EXPECT_EQ(p.field("status"), "Offline") << p.describe();
        EXPECT_EQ(p.field("lastError"), c.lastError);
        EXPECT_EQ(p.icon(), 2);
        for (const char* emptied :
             {"listeners", "maxListeners", "bitrate", "description", "currentSong"}) {
            EXPECT_EQ(p.field(emptied), "") << emptied;
        }
        std::vector<std::string> cells = p.cells();
        ASSERT_EQ(cells.size(), 6u) << p.describe();
        EXPECT_EQ(cells[0], c.address);
        EXPECT_EQ(cells[3], c.statusCell);
    }
}

}  // namespace
}  // namespace zarnik::icecast_peer
