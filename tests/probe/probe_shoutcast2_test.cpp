// SHOUTcast DNAS 2 (stream ids, statistics document, credentials), ICY replies and servers behind
// a proxy that picks the site by the Host header, against streamsim.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "probe/cell_text.h"
#include "probe/probe_test_host.h"
#include "probe/status_documents.h"
#include "support/streamsim.h"

namespace zarnik {
namespace {

using test::cell;
using test::StreamSim;
using test::TestProbeHost;

// The id comes from a "/stream/N" path, a ";sid=N" suffix or a "sid" query parameter anywhere in
// the query. Every other address gives 1: a non-numeric, zero or empty id, a different key, or a
// number too long to fit, as in "/stream/0/" and "?sid=99999999999999".
TEST(Shoutcast2, StreamIdFromTheAddress) {
    struct Case {
        const char* address;
        int sid;
    } cases[] = {
        {"radio:8000", 1},
        {"radio:8000/", 1},
        {"radio:8000/stream/2/", 2},
        {"radio:8000/stream/12", 12},
        {"radio:8000/;sid=3", 3},
        {"radio:8000/?sid=4", 4},
        {"radio:8000/?type=http&sid=5", 5},
        {"https://radio:8443/stream/6/", 6},
        {"radio:8000/stream/x/", 1},
        {"radio:8000/stream/0/", 1},
        {"radio:8000/?sid=", 1},
        {"radio:8000/?notsid=7", 1},
        {"radio:8000/?sid=99999999999999", 1},
    };
    // The address is streamed into the failure message so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(shoutcastStreamId(c.address), c.sid) << c.address;
}

TEST(Shoutcast2, StatisticsDocumentIsReadAndUnescaped) {
    // Entities are decoded once. "&amp;amp;" ends as "&amp;", while "&#38;" and "&#x41;" become
    // "&" and "A", as the title expectation shows.
    const Shoutcast2Stats s = readShoutcast2Stats(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><SHOUTCASTSERVER>"
        "<CURRENTLISTENERS>7</CURRENTLISTENERS><PEAKLISTENERS>9</PEAKLISTENERS>"
        "<MAXLISTENERS>50</MAXLISTENERS><UNIQUELISTENERS>6</UNIQUELISTENERS>"
        "<SERVERTITLE>Rock &amp; Roll &amp;amp; &#38;&#x41;&lt;b&gt;</SERVERTITLE>"
        "<SONGTITLE>It&apos;s &quot;on&quot;</SONGTITLE><STREAMSTATUS>1</STREAMSTATUS>"
        "<BITRATE>64</BITRATE><VERSION>2.6.1.777 (posix(linux x64))</VERSION>"
        "</SHOUTCASTSERVER>");
    // found is set for a SHOUTCASTSERVER document; the HTML page checked at the end leaves it
    // false.
    EXPECT_TRUE(s.found);
    // The counts are read through text(), which gives back the element's digits unchanged.
    EXPECT_EQ(s.listeners.text(), "7");
    EXPECT_EQ(s.peakListeners.text(), "9");
    EXPECT_EQ(s.maxListeners.text(), "50");
    EXPECT_EQ(s.uniqueListeners.text(), "6");
    // Decoded once: an escaped "&amp;" stays one "&amp;".
    EXPECT_EQ(s.title, "Rock & Roll &amp; &A<b>");
    // The named entities for apostrophe and double quote become the characters themselves.
    EXPECT_EQ(s.song, "It's \"on\"");
    // The stream status stays the raw element text rather than a count.
    EXPECT_EQ(s.streamStatus, "1");
    EXPECT_EQ(s.bitrate.text(), "64");
    // The version is kept whole, parenthesised platform included.
    EXPECT_EQ(s.version, "2.6.1.777 (posix(linux x64))");

    // A page that mentions SHOUTcast but lacks the statistics document is not taken for one.
    EXPECT_FALSE(readShoutcast2Stats("<html>SHOUTcast status</html>").found);
}

// Server n of the run is line n.
const char* kServers =
    R"(dnas2 listeners=12|7|3 max=100|50|20 bitrate=128|64|32 name="Zed One|Rock & Roll|Zed Three" song="A - B|C & D|E" source=1|1|0
dnas2 user=admin password=s3cret listeners=4 name="Locked FM"
dnas2 listeners=8 max=0 name="No Limit"
shoutcast vhost=localhost listeners=5 max=9 name="Virtual FM"
)";

// One StreamSim serves every test of the suite and is started once from kServers. Request logs
// therefore accumulate across tests, and a test must count requests before probing to tell its own
// apart.
class ProbeShoutcast2 : public testing::Test {
  protected:
    static void SetUpTestSuite() { sim_ = std::make_unique<StreamSim>(kServers); }
    static void TearDownTestSuite() { sim_.reset(); }
    static std::unique_ptr<StreamSim> sim_;
};
// The static member needs this definition outside the class.
std::unique_ptr<StreamSim> ProbeShoutcast2::sim_;

// The Server header the simulated DNAS 2 sends; a row shows it only when the statistics cannot be
// read.
const std::string kDnas2Server = "Shoutcast Server/posix(linux x64) v2.6.1.777";

// Server 0 carries three streams whose values are split by "|". Stream 1 has 12 of 100 listeners,
// stream 2 has 7 of 50, and stream 3 has no source. An address without an id reads stream 1.
TEST_F(ProbeShoutcast2, StreamsOfOneServerByTheirIds) {
    struct Case {
        std::string suffix;
        std::string status, listeners, description, song, bitrate, statsPath;
    } cases[] = {
        {"", "Online", "12/100", "Zed One", "A - B", "128 kbps", "/stats?sid=1"},
        {"/;sid=2", "Online", "7/50", "Rock & Roll", "C & D", "64 kbps", "/stats?sid=2"},
        {"/?sid=2", "Online", "7/50", "Rock & Roll", "C & D", "64 kbps", "/stats?sid=2"},
        // The stream itself answers "ICY 200 OK" and audio: read as SHOUTcast, not as garbage.
        {"/stream/2/", "Online", "7/50", "Rock & Roll", "C & D", "64 kbps", "/stats?sid=2"},
        {"/stream/3/", "Offline (No Source!)", "", "", "", "", "/stats?sid=3"},
        // A stream id the server does not know: its document cannot be read.
        {"/stream/9/", "Unsupported SHOUTcast Server! (" + kDnas2Server + ")", "", "", "", "",
         "/stats?sid=9"},
    };
    for (const Case& c : cases) {
        // Each case appends its suffix to server 0's address, so every case reaches one port.
        const std::string address = sim_->address(0) + c.suffix;
        SCOPED_TRACE(address);
        // Taken before probing, since the shared simulator's log already holds the requests of
        // earlier cases.
        const std::size_t before = sim_->requests(sim_->port(0)).size();
        TestProbeHost host;
        RowView v = test::probe(host, host.add(address));
        EXPECT_EQ(cell(v, Column::Status), c.status);
        // The entry's status collapses every non-Online cell text, such as "Offline (No Source!)",
        // to "Offline".
        EXPECT_EQ(v.entry.status, c.status == "Online" ? "Online" : "Offline");
        EXPECT_EQ(v.icon, kIconShoutcast);
        EXPECT_EQ(cell(v, Column::Listeners), c.listeners);
        EXPECT_EQ(cell(v, Column::Description), c.description);
        EXPECT_EQ(cell(v, Column::Bitrate), c.bitrate);
        EXPECT_EQ(v.entry.currentSong, c.song);
        EXPECT_EQ(v.entry.probeState, "");
        // None of these streams is guarded, so the host is never asked for credentials.
        EXPECT_EQ(host.asked(), 0);
        // rfind at position 0 only matches a prefix, which picks out the unsupported case.
        if (c.status.rfind("Unsupported", 0) == 0) {
            EXPECT_EQ(v.entry.serverType, kDnas2Server);
        } else {
            EXPECT_EQ(v.entry.serverType, "SHOUTcast2");
        }
        if (c.status == "Offline (No Source!)") {
            EXPECT_EQ(v.entry.lastError, "No Source");
        }
        // Waits for the two requests this probe makes. The last one must be the statistics request
        // for the address's id, even for the unknown id 9.
        ASSERT_TRUE(sim_->waitForRequests(before + 2, sim_->port(0)));
        const auto requests = sim_->requests(sim_->port(0));
        EXPECT_EQ(requests.back().line, "GET " + c.statsPath + " HTTP/1.0");
    }
}

// Server 2 sets max=0, so no limit is known and the capacity shown is the peak, which here equals
// the 8 current listeners.
TEST_F(ProbeShoutcast2, CapacityWithoutALimitIsThePeakSeen) {
    TestProbeHost host;
    RowView v = test::probe(host, host.add(sim_->address(2)));
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(cell(v, Column::Listeners), "8/8");
}

// Server 1 refuses its statistics without admin and s3cret. The three blocks supply them from the
// AuthList, from the operator, and not at all.
TEST_F(ProbeShoutcast2, RefusedStatisticsGoThroughTheCredentials) {
    const std::string address = sim_->address(1);
    {
        SCOPED_TRACE("credentials kept in AuthList");
        TestProbeHost host;
        // Keys are the row's address followed by "_USER" and "_PASS".
        host.setAuth(address + "_USER", "admin");
        host.setAuth(address + "_PASS", "s3cret");
        RowView v = test::probe(host, host.add(address));
        EXPECT_EQ(cell(v, Column::Status), "Online");
        EXPECT_EQ(cell(v, Column::Listeners), "4/100");
        EXPECT_EQ(host.asked(), 0);
        // The last request to server 1 carried a Basic Authorization header built from the stored
        // pair.
        EXPECT_EQ(sim_->requests(sim_->port(1)).back().authorization, "Basic YWRtaW46czNjcmV0");
    }
    {
        SCOPED_TRACE("the operator answers and asks to save them");
        TestProbeHost host;
        // The first answer is refused, so the probe asks again. The second succeeds and, with its
        // last flag true, is written to the AuthList under the row's keys.
        host.answer(Credentials{"admin", "wrong", false});
        host.answer(Credentials{"admin", "s3cret", true});
        RowView v = test::probe(host, host.add(address));
        EXPECT_EQ(cell(v, Column::Status), "Online");
        EXPECT_EQ(host.asked(), 2);
        EXPECT_EQ(host.auth(address + "_USER"), "admin");
        EXPECT_EQ(host.auth(address + "_PASS"), "s3cret");
    }
    {
        SCOPED_TRACE("nobody to ask");
        TestProbeHost host;
        // With no answers queued, the one question returns nothing, and the row ends
        // "Unauthorized" with no listener count.
        RowView v = test::probe(host, host.add(address));
        EXPECT_EQ(cell(v, Column::Status), "Unauthorized");
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(cell(v, Column::Listeners), "");
        EXPECT_EQ(host.asked(), 1);
    }
}

// The old SHOUTcast answering as to a player: no statistics document, so the row says which
// server it is, as it always did.
TEST(ProbeIcy, StreamWithoutStatisticsStaysUnsupported) {
    // A separate simulator of one old-style server reporting version 1.9.8, outside the shared
    // fixture.
    StreamSim sim("shoutcast2\n");
    TestProbeHost host;
    RowView v = test::probe(host, host.add(sim.address(0)));
    EXPECT_EQ(cell(v, Column::Status),
              "Unsupported SHOUTcast Server! (SHOUTcast Distributed Network Audio Server/Linux "
              "v1.9.8)");
    EXPECT_EQ(v.icon, kIconShoutcast);
    // Asked for its statistics once, then left alone.
    ASSERT_TRUE(sim.waitForRequests(2, sim.port(0)));
    // The statistics request uses the default id 1.
    EXPECT_EQ(sim.requests(sim.port(0)).back().line, "GET /stats?sid=1 HTTP/1.0");
}

// Server 3 stands behind a proxy that serves the streaming site only when the Host header names
// localhost.
TEST_F(ProbeShoutcast2, HostHeaderReachesTheVirtualHost) {
    const int port = sim_->port(3);
    {
        TestProbeHost host;
        // Adding the row as "localhost" plus the port puts that name and port into the Host
        // header.
        RowView v = test::probe(host, host.add("localhost:" + std::to_string(port)));
        EXPECT_EQ(cell(v, Column::Status), "Online");
        EXPECT_EQ(cell(v, Column::Listeners), "5/9");
        EXPECT_EQ(cell(v, Column::Description), "Virtual FM");
        const auto requests = sim_->requests(port);
        ASSERT_FALSE(requests.empty());
        // The raw request head must contain that Host line, with CR LF on both sides.
        EXPECT_NE(requests.back().head.find("\r\nHost: localhost:" + std::to_string(port) + "\r\n"),
                  std::string::npos);
    }
    {
        // Another name for the same address reaches the proxy's own site, which knows none of
        // the status documents either: its answer is what the row shows.
        TestProbeHost host;
        // address(3) names the same port some other way, so the Host header misses the virtual
        // host.
        RowView v = test::probe(host, host.add(sim_->address(3)));
        EXPECT_EQ(cell(v, Column::Status), "Offline (404 Not Found)");
        // The proxy's 404 shows in both the status cell and lastError.
        EXPECT_EQ(v.entry.lastError, "404 Not Found");
    }
}

}  // namespace
}  // namespace zarnik
