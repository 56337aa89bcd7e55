// The simulator is what the probe, station and benchmark tests stand on: every kind must carry
// the exact markers the probe reads, and the process must hold up at scale and stop cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "support/streamsim.h"

namespace {

using zarnik::test::StreamSim;
using Ms = std::chrono::milliseconds;

// When both flags are false, the deadline or the byte limit ended the read while the connection
// was still open.
struct Outcome {
    std::string data;
    bool eof = false;    // orderly close
    bool reset = false;  // connection reset
};

// Like StreamSim::exchange, but says how the connection ended (close, reset, or still open).
Outcome talk(int port, std::string_view request, Ms bound, size_t limit = 1 << 20) {
    Outcome o;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is reported as a reset with no data, so callers cannot tell the two
    // apart.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        o.reset = true;
        return o;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // One deadline covers the whole exchange and the remaining time is recomputed on each pass, so
    // a series of small reads cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    // The limit is checked before each read, so the data can overshoot it by up to one buffer;
    // with a limit of 2000, a single 4096-byte read ends the loop at 4096 bytes.
    while (o.data.size() < limit) {
        auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A timeout or a poll failure leaves both eof and reset false and keeps whatever data has
        // arrived.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            o.data.append(buf, static_cast<size_t>(r));
        } else {
            (r == 0 ? o.eof : o.reset) = r == 0 || errno == ECONNRESET;
            break;
        }
    }
    ::close(fd);
    return o;
}

// This request is used wherever a test needs the probe's own plain HTTP/1.0 GET of the root path.
const std::string kProbeGet =
    "GET / HTTP/1.0\r\nUser-Agent: Winamp-Mozilla/4.0 (compatible; Zarnik/v1.1.1)\r\n"
    "Cache-Control: no-cache\r\n\r\n";

// Basic credentials of the servers below: peer:s3cret and admin:hackme.
const std::string kPeerAuth = "Authorization: Basic cGVlcjpzM2NyZXQ=\r\n";
// The dnas2 server in AllKinds is configured with the same user and password, so it accepts this
// header as well.
const std::string kIcecastAuth = "Authorization: Basic YWRtaW46aGFja21l\r\n";

// The function returns the text between the first start marker and the next end marker after it.
// When a marker is missing, it returns "<missing ...>" so that a failed EXPECT_EQ names the absent
// marker. For example, between("12 of 100 listeners (", " of ", " listeners (") gives "100".
std::string between(const std::string& text, const std::string& start, const std::string& end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return "<missing " + start + ">";
    a += start.size();
    size_t b = text.find(end, a);
    return b == std::string::npos ? "<missing " + end + ">" : text.substr(a, b - a);
}

// There is always at least one field. "a,,b" gives {"a", "", "b"}, a trailing comma gives a
// trailing empty field, and "" gives {""}.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t c; (c = text.find(',', start)) != std::string::npos; start = c + 1) {
        fields.push_back(text.substr(start, c - start));
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The client side needs one descriptor per server in the scale test. Results are ignored, so if
// raising the limit fails, that test fails when it creates a socket.
void raiseOwnFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Servers as deployed behind proxies and in newer versions: what each sends, byte for byte where
// the probe's reading depends on it.
TEST(DeployedKinds, ProxiesFramingAndIcecastPublicStatus) {
    StreamSim sim(
        "icecast2 path=live listeners=4 title=\"A & \\\"B\\\"\"\n"
        "proxy backend=@0\n"
        "proxy backend=@0 passserver=1\n"
        "proxy backend=@9\n"
        "icecast2 path=live hidden=1\n"
        "icecast25 path=live public=0\n"
        "icecast-kh path=live\n"
        "steamcast path=live chunked=1 lower=1 http=1.1\n"
        "steamcast path=live hold=1\n");
    struct Case {
        size_t server;
        std::string target;
        std::string statusLine;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Each case fetches the target and requires the reply to start with the status line, contain
    // every present string and lack every absent string; an empty list checks nothing.
    const std::vector<Case> cases = {
        {0,
         "/status-json.xsl",
         "HTTP/1.0 200 OK\r\n",
         {"{\"icestats\":{",
          "\"listenurl\":\"http://localhost:" + std::to_string(sim.port(0)) + "/live\"",
          "\"listeners\":4,", "\"title\":\"A & \\\"B\\\"\""},
         {}},
        {1, "/admin/stats.xml", "HTTP/1.1 401 ", {"Server: nginx/1.22.1\r\n"}, {"Server: Icecast"}},
        {2, "/admin/stats.xml", "HTTP/1.1 401 ", {"Server: Icecast 2.4.4\r\n"}, {"nginx"}},
        {3, "/", "HTTP/1.1 502 Bad Gateway\r\n", {"Server: nginx/1.22.1\r\n"}, {}},
        {4, "/status-json.xsl", "HTTP/1.0 200 OK\r\n", {"/liverelay"}, {"/live\""}},
        {5, "/status-json.xsl", "HTTP/1.0 200 OK\r\n", {"Icecast2 Status"}, {"icestats"}},
        {5,
         "/admin/publicstats?mount=/live",
         "HTTP/1.0 200 OK\r\n",
         {"Server: Icecast 2.5.0\r\n", "<icestats><source mount=\"/live\">",
          "<listeners>12</listeners>"},
         {"max_listeners", "relay"}},
        {5, "/admin/publicstats?mount=/other", "HTTP/1.0 404 ", {}, {"<source"}},
        {6, "/", "HTTP/1.1 200 OK\r\n", {"Server: Icecast 2.4.0-kh22\r\n"}, {}},
        {7,
         "/status.xml",
         "HTTP/1.1 200 OK\r\n",
         {"server: Steamcast/0.9.75\r\n", "transfer-encoding: chunked\r\n", "\r\n0\r\n\r\n"},
         {"Content-Length", "content-length", "<mount>/live</mount>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("server " + std::to_string(c.server) + " " + c.target);
        const std::string reply = sim.get(c.server, c.target);
        // The status line is compared as a prefix, so "HTTP/1.1 401 " accepts any reason phrase.
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << reply;
        for (const auto& text : c.present) EXPECT_NE(reply.find(text), std::string::npos) << text;
        for (const auto& text : c.absent) EXPECT_EQ(reply.find(text), std::string::npos) << text;
    }
    // A held connection gets its whole reply and then nothing, without being closed.
    const auto start = std::chrono::steady_clock::now();
    // Server 8 holds the connection open, so the read ends only when the 1500 ms bound runs out;
    // the check below allows 100 ms of timer slack.
    const std::string held = sim.get(8, "/status.xml", "", std::chrono::milliseconds(1500));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_NE(held.find("</steamcast>\n"), std::string::npos) << held;
}

}  // namespace

// One server of each kind, in this order (indices used below).
const char* const kAllKinds = R"(# every kind once
shoutcast listeners=12 max=100 bitrate=128 name="Rock of Ages" song="Artist - Song"
shoutcast-nosource
shoutcast2
steamcast path=live name="Tom &#38; Jerry" song="A &#38; B" listeners=7 max=50 bitrate=96
icecast1
nanocaster name=" Live Name" user=member password=pw listeners=33 max=200 bitrate=64 artist=Art title=Tit
live365 user=offair password=x onair=OFF
zarnik user=peer password=s3cret name="Peer & <Co>" listeners=21 max=40 song="It's 100%"
other
redirect target=@0
redirect target=self
redirect location=/nowhere
http11 path=live
icecast2 path=stream artist="" title=OnlyTitle listeners=0 name=Ice
dnas2 user=admin password=hackme listeners=5|6 name="A & B|Two" source=1|0
shoutcast vhost=radio.example
)";

// A single simulator is started for the whole suite and shared by every AllKinds test, then
// deleted in TearDownTestSuite.
class AllKinds : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim_ = new StreamSim(kAllKinds); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    static StreamSim* sim_;
};
StreamSim* AllKinds::sim_ = nullptr;

TEST_F(AllKinds, EachKindCarriesTheMarkersTheProbeReads) {
    struct Case {
        size_t server;
        std::string target;
        std::string headers;
        std::string statusLine;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Ports are assigned at run time, so the expected Location headers are built from them.
    const std::string p0 = std::to_string(sim_->port(0));
    const std::string p10 = std::to_string(sim_->port(10));
    // Server 10 redirects to itself, so its Location carries its own port p10, while server 9
    // names server 0's port.
    const std::vector<Case> cases = {
        {0,
         "/",
         "",
         "HTTP/1.0 200 OK\r\n",
         {"Server is currently up",
          "<font class=default><b>Stream is up at 128 kbps with <B>12 of 100 listeners (",
          "Stream Title: </font></td><td><font class=default><b>Rock of Ages</b></td>",
          "Current Song: </font></td><td><font class=default><b>Artist - Song</b></td></tr>"},
         {"Server: ", "icy-notice2:", "Location: "}},
        {1, "/", "", "HTTP/1.0 200 OK\r\n", {"SHOUTcast"}, {"Server is currently up", "Server: "}},
        {2,
         "/",
         "",
         "ICY 200 OK\r\n",
         {"icy-notice2:SHOUTcast Distributed Network Audio Server/Linux v1.9.8<BR>"},
         {"Server: "}},
        {3, "/live", "", "HTTP/1.0 200 OK\r\n", {"Server: Steamcast/0.9.75\r\n"}, {}},
        {3,
         "/status.xml",
         "",
         "HTTP/1.0 200 OK\r\n",
         {"<mount>/live</mount>", "<name>Tom &#38; Jerry</name>",
          "<meta_song>A &#38; B</meta_song>", "<bitrate>96</bitrate>", "<nodes>7</nodes>",
          "<max_nodes>50</max_nodes>", "</source>"},
         {}},
        {4, "/", "", "HTTP/1.0 200 OK\r\n", {"Server: icecast/1.3.12\r\n"}, {}},
        {7, "/", "", "HTTP/1.0 200 OK\r\n", {"Server: Zarnik/1.1.1"}, {}},
        {8, "/", "", "HTTP/1.0 200 OK\r\n", {"Server: Apache/2.4.57\r\n"}, {}},
        {9,
         "/",
         "",
         "HTTP/1.0 302 Found\r\n",
         {"Location: http://127.0.0.1:" + p0 + "/\r\n"},
         {"Server: "}},
        {10,
         "/",
         "",
         "HTTP/1.0 302 Found\r\n",
         {"Location: http://127.0.0.1:" + p10 + "/\r\n"},
         {}},
        {11, "/", "", "HTTP/1.0 302 Found\r\n", {"Location: /nowhere\r\n"}, {"http://"}},
        {12, "/status.xml", "", "HTTP/1.1 200 OK\r\n", {"<mount>/live</mount>"}, {"HTTP/1.0"}},
        {12, "/", "", "HTTP/1.1 200 OK\r\n", {"Server: Steamcast/0.9.75\r\n"}, {}},
        {13, "/stream", "", "HTTP/1.0 200 OK\r\n", {"Server: Icecast 2.4.4\r\n"}, {}},
        {13, "/admin/stats.xml", "", "HTTP/1.0 401 ", {"WWW-Authenticate: Basic"}, {"<source"}},
        {13,
         "/admin/stats.xml",
         kIcecastAuth,
         "HTTP/1.0 200 OK\r\n",
         {"<source mount=\"/stream\"><bitrate>128</bitrate>", "<listeners>0</listeners>",
          "<title>OnlyTitle</title>", "<server_name>Ice</server_name>"},
         {"<artist>"}},
        {14, "/", "", "HTTP/1.0 200 OK\r\n", {"Server: Shoutcast Server/posix"}, {"icy-"}},
        {14, "/stats?sid=1", "", "HTTP/1.0 401 ", {"WWW-Authenticate: Basic"}, {"<SHOUTCAST"}},
        {14,
         "/stats?sid=1",
         kIcecastAuth,
         "HTTP/1.0 200 OK\r\n",
         {"<SHOUTCASTSERVER><CURRENTLISTENERS>5</CURRENTLISTENERS>",
          "<SERVERTITLE>A &amp; B</SERVERTITLE>", "<STREAMSTATUS>1</STREAMSTATUS>",
          "<BITRATE>128</BITRATE>", "</SHOUTCASTSERVER>"},
         {}},
        {14,
         "/stats?sid=2",
         kIcecastAuth,
         "HTTP/1.0 200 OK\r\n",
         {"<SERVERTITLE>Two</SERVERTITLE>", "<STREAMSTATUS>0</STREAMSTATUS>"},
         {}},
        {14, "/stats?sid=3", kIcecastAuth, "HTTP/1.0 404 ", {}, {"<SHOUTCAST"}},
        {14, "/stream/2/", "", "HTTP/1.0 404 ", {"Server: Shoutcast Server/"}, {"ICY"}},
        {15, "/", "", "HTTP/1.0 404 ", {"Server: vhost-proxy/1.0"}, {"currently up"}},
        {15, "/", "Host: radio.example\r\n", "HTTP/1.0 200 OK\r\n", {"currently up"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("server " + std::to_string(c.server) + " " + c.target);
        // Any extra headers of a case, such as credentials or a Host line, are added to the
        // request.
        const std::string reply = sim_->get(c.server, c.target, c.headers);
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << reply;
        for (const auto& text : c.present) EXPECT_NE(reply.find(text), std::string::npos) << text;
        for (const auto& text : c.absent) EXPECT_EQ(reply.find(text), std::string::npos) << text;
    }
    // A DNAS 2 stream is the ICY status line, the notice, then audio that does not stop.
    for (const char* target : {"/stream/1/", "/;stream.mp3", "/?sid=1"}) {
        SCOPED_TRACE(target);
        // The stream never ends on its own, so the 1500 ms bound is what stops the read.
        const std::string stream = sim_->get(14, target, "", std::chrono::milliseconds(1500));
        // rfind with position 0 returns 0 only when the text starts with the status line.
        EXPECT_EQ(stream.rfind("ICY 200 OK\r\n", 0), 0u) << stream.substr(0, 200);
        EXPECT_NE(stream.find("icy-notice2:SHOUTcast DNAS/posix(linux x64) v2.6.1.777<BR>\r\n"),
                  std::string::npos);
        // The count runs from the blank line after the headers, so more than 4096 audio bytes must
        // arrive within the bound.
        EXPECT_GT(stream.size() - stream.find("\r\n\r\n"), 4096u);
    }
}

TEST_F(AllKinds, ShoutcastAndSteamcastFiguresSitWhereTheMarkersPointFirst) {
    // The SHOUTcast maximum is read as the text after the first " of " anywhere in the reply.
    const std::string page = sim_->get(0, "/");
    // Expecting "100" means no earlier " of " may appear on the page before the listener figures.
    EXPECT_EQ(between(page, " of ", " listeners ("), "100");
    EXPECT_EQ(between(page, " kbps with <B>", " of "), "12");
    // Steamcast lists another mount first; only the section of the asked mount has the figures.
    const std::string status = sim_->get(3, "/status.xml");
    // The section runs from the asked mount's tag to the next </source>, so only that mount's
    // figures are read.
    const std::string section = between(status, "<mount>/live</mount>", "</source>");
    EXPECT_EQ(between(section, "<nodes>", "</nodes>"), "7");
    EXPECT_EQ(between(section, "<max_nodes>", "</max_nodes>"), "50");
    // The first <nodes> in the whole document must differ from 7, which proves that reading
    // without the section would pick another mount's figure.
    EXPECT_NE(between(status, "<nodes>", "</nodes>"), "7") << "the first source should be another";
}

TEST_F(AllKinds, Live365HostKnowsItsMembers) {
    const std::string record =
        sim_->get(6, "/cgi-bin/bcinfo.cgi?membername=member&password=pw&version=2");
    // The 17 characters compared are exactly the length of "HTTP/1.0 200 OK\r\n".
    ASSERT_EQ(record.substr(0, 17), "HTTP/1.0 200 OK\r\n") << record;
    // The figures expected here (ON, 33 listeners, 200 maximum, 64 kbps) are those of the
    // nanocaster line at index 5, whose user and password the query names, not those of server 6's
    // own line.
    const auto fields = splitCommas(record.substr(record.find("\r\n\r\n") + 4));
    ASSERT_GE(fields.size(), 11u);
    EXPECT_EQ(fields[2], "ON");
    EXPECT_EQ(fields[3], "33");
    EXPECT_EQ(fields[4], "200");
    EXPECT_EQ(fields[9], "64");

    const std::string offAir =
        sim_->get(6, "/cgi-bin/bcinfo.cgi?membername=offair&password=x&version=2");
    // The offair member comes from server 6's own line, where onair=OFF puts "OFF" in field 2.
    EXPECT_EQ(splitCommas(offAir.substr(offAir.find("\r\n\r\n") + 4))[2], "OFF");

    // A wrong password, an unknown member and empty credentials must each get some HTTP/1.0 status
    // other than 200.
    for (std::string query : {"membername=member&password=wrong", "membername=nobody&password=pw",
                              "membername=&password="}) {
        const std::string refused = sim_->get(6, "/cgi-bin/bcinfo.cgi?" + query + "&version=2");
        EXPECT_EQ(refused.find("HTTP/1.0 200 OK"), std::string::npos) << query;
        EXPECT_EQ(refused.substr(0, 9), "HTTP/1.0 ") << query;
    }

    // The playlist for handle=member carries the title and artist set on the nanocaster line.
    const std::string playlist =
        sim_->get(6, "/pls/front?handler=playlist&cmd=view&handle=member&site=..");
    EXPECT_EQ(between(playlist, "\t\t\t\ttitle:\"", "\""), "Tit");
    EXPECT_EQ(between(playlist, "artist:\"", "\","), "Art");
    const std::string unknown =
        sim_->get(6, "/pls/front?handler=playlist&cmd=view&handle=nobody&site=..");
    // An unknown handle yields no title entry at all.
    EXPECT_EQ(unknown.find("title:\""), std::string::npos);

    // The Nanocaster side names the station in its icy-name header, leading blank kept.
    const Outcome stream = talk(sim_->port(5), kProbeGet, Ms(5000), 2000);
    EXPECT_NE(stream.data.find("Server: Nanocaster/"), std::string::npos);
    EXPECT_NE(stream.data.find("icy-name: Live Name\r\n"), std::string::npos);
}

TEST_F(AllKinds, ZarnikPeerDocumentIsGuardedAndCompactUnlessFormatted) {
    // Both a missing Authorization header and a wrong credential must be refused.
    for (std::string headers :
         {std::string(), std::string("Authorization: Basic cGVlcjp3cm9uZw==\r\n")}) {
        const std::string refused = sim_->get(7, "/znk.xml", headers);
        // The 37 characters compared are exactly "HTTP/1.0 401 Authorization Required\r\n".
        EXPECT_EQ(refused.substr(0, 37), "HTTP/1.0 401 Authorization Required\r\n") << refused;
        EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Zarnik v1.1.1\", stale=FALSE\r\n"),
                  std::string::npos);
    }
    const std::string compact = sim_->get(7, "/znk.xml", kPeerAuth);
    ASSERT_EQ(compact.substr(0, 17), "HTTP/1.0 200 OK\r\n") << compact;
    EXPECT_NE(compact.find("Content-Type: text/xml; charset=iso-8859-1\r\n"), std::string::npos);
    // The body starts 4 bytes after the blank line that ends the headers.
    const std::string body = compact.substr(compact.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.find('\t'), std::string::npos);
    EXPECT_EQ(body.find("\r\n"), std::string::npos);
    EXPECT_EQ(body.substr(0, 5), "<?xml");
    // The last 9 characters must be "</zarnik>", so the compact body has no trailing newline.
    EXPECT_EQ(body.substr(body.size() - 9), "</zarnik>");
    EXPECT_EQ(between(body, "<total_listeners>", "</total_listeners>"), "21");
    // The apostrophe and percent sign from the configured song are expected as &apos; and &#37;.
    EXPECT_EQ(between(body, "<default_song>", "</default_song>"), "It&apos;s 100&#37;");
    // The ampersand and angle brackets of the configured name are escaped as entities.
    EXPECT_EQ(between(body, "<description>", "</description>"), "Peer &amp; &lt;Co&gt;");
    // Server 7's line sets no bitrate, yet 128 is expected.
    EXPECT_EQ(between(body, "<bitrate>", "</bitrate>"), "128");

    // With format=y, the same document is laid out with CRLF line ends and tab indentation.
    const std::string formatted = sim_->get(7, "/znk.xml?format=y", kPeerAuth);
    EXPECT_NE(formatted.find("\r\n\t<total_listeners>21</total_listeners>\r\n"), std::string::npos);
    EXPECT_NE(formatted.find("\t<servers>\r\n\t\t<server>\r\n\t\t\t<address>127.0.0.1:"),
              std::string::npos);
}

TEST(StreamSimConnections, SilentCloseResetSlowAndStreamingBehaveAsNamed) {
    // The servers are indexed 0 to 4 in the order listed.
    StreamSim sim("silent\nclose\nreset\nslow delay=1\nnanocaster\n");
    // A silent server sends nothing and neither closes nor resets within 500 ms.
    const Outcome silent = talk(sim.port(0), kProbeGet, Ms(500));
    EXPECT_TRUE(silent.data.empty());
    EXPECT_FALSE(silent.eof);
    EXPECT_FALSE(silent.reset);

    const Outcome closed = talk(sim.port(1), kProbeGet, Ms(10000));
    EXPECT_TRUE(closed.data.empty());
    EXPECT_TRUE(closed.eof) << "close must end with a FIN, not a reset";
    // waitForRequests with a port counts only requests made to that server.
    EXPECT_TRUE(sim.waitForRequests(1, sim.port(1))) << "what a closing server was asked is logged";

    const Outcome reset = talk(sim.port(2), kProbeGet, Ms(10000));
    EXPECT_TRUE(reset.data.empty());
    EXPECT_TRUE(reset.reset);

    const auto start = std::chrono::steady_clock::now();
    const Outcome slow = talk(sim.port(3), kProbeGet, Ms(30000));
    // delay=1 must hold the reply back for about a second; 900 ms allows for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(900));
    EXPECT_NE(slow.data.find("Server is currently up"), std::string::npos);
    EXPECT_TRUE(slow.eof);

    // The stream goes on past what the probe reads (about six 129-byte chunks) and only ends
    // when the client hangs up.
    const Outcome stream = talk(sim.port(4), kProbeGet, Ms(30000), 12000);
    EXPECT_GE(stream.data.size(), 12000u);
    EXPECT_FALSE(stream.eof);
    // The stream must contain no NUL bytes.
    EXPECT_EQ(stream.data.find('\0'), std::string::npos);
    // Hanging up frees the connection: the same server answers the next client at once.
    EXPECT_GE(talk(sim.port(4), kProbeGet, Ms(10000), 1000).data.size(), 1000u);
}

// Browsers ask a SHOUTcast server for "/;": the reply must be a stream of whole MP3 frames a
// real decoder accepts, while "/" stays the status page the probe reads.
TEST(StreamSimConnections, ShoutcastServesPlayableFramesAtSemicolonPath) {
    StreamSim sim("shoutcast name=Radio\n");
    const Outcome page = talk(sim.port(0), kProbeGet, Ms(10000));
    EXPECT_NE(page.data.find("Server is currently up"), std::string::npos);

    // The request asks for "/;" over HTTP/1.1 with a browser-like agent instead of the probe's
    // request.
    const Outcome stream =
        talk(sim.port(0), "GET /; HTTP/1.1\r\nUser-Agent: Mozilla/5.0\r\n\r\n", Ms(30000), 9000);
    ASSERT_EQ(stream.data.rfind("ICY 200 OK\r\n", 0), 0u);
    EXPECT_NE(stream.data.find("content-type:audio/mpeg\r\n"), std::string::npos);
    EXPECT_FALSE(stream.eof);
    const size_t body = stream.data.find("\r\n\r\n") + 4;
    // At least eight whole 417-byte frames must have arrived after the headers.
    ASSERT_GE(stream.data.size(), body + 8 * 417);
    // The same four header bytes must recur every 417 bytes from the start of the body. The loop
    // stops when fewer than 4 bytes remain, so a final partial frame is checked only if its header
    // arrived in full.
    for (size_t at = body; at + 4 <= stream.data.size(); at += 417) {
        ASSERT_EQ(stream.data.substr(at, 4), "\xFF\xFB\x90\x64") << "frame at " << at - body;
    }
}

TEST(StreamSimFixture, LogsRequestsAndStopsCleanly) {
    // count=2 expands the shoutcast line into servers 0 and 1, and the zarnik line becomes server
    // 2, giving 3 in total.
    auto sim = std::make_unique<StreamSim>("shoutcast count=2\nzarnik\n");
    ASSERT_EQ(sim->count(), 3u);
    sim->get(1, "/a;b?c=d");
    sim->get(2, "/znk.xml", "Authorization: Basic YWRtaW46YWRtaW4=\r\n");
    ASSERT_TRUE(sim->waitForRequests(2));
    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].port, sim->port(1));
    // The request line is logged as sent, with the semicolon and query string kept.
    EXPECT_EQ(requests[0].line, "GET /a;b?c=d HTTP/1.0");
    // No Authorization header is logged as an empty string. The logged head includes the user
    // agent that get adds.
    EXPECT_EQ(requests[0].authorization, "");
    EXPECT_EQ(requests[0].head, "GET /a;b?c=d HTTP/1.0\r\nUser-Agent: zarnik-test\r\n\r\n");
    EXPECT_EQ(requests[1].authorization, "Basic YWRtaW46YWRtaW4=");
    EXPECT_EQ(sim->requests(sim->port(2)).size(), 1u);

    // The pid and port are read before stop so they can be checked after it.
    const pid_t pid = sim->pid();
    const int port = sim->port(0);
    // stop returns a wait status, and the test requires a normal exit with code 0.
    const int status = sim->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Signal 0 only tests whether the process exists, so a nonzero result means it is gone.
    EXPECT_NE(::kill(pid, 0), 0) << "process still there after stop";
    // After stop, the old port must give no reply within one second.
    EXPECT_TRUE(StreamSim::exchange(port, kProbeGet, Ms(1000)).empty());
}

TEST(StreamSimFixture, BadConfigurationIsReportedWithItsLine) {
    // Line numbers in the messages start at 1, so the bad kind on the second line is reported as
    // ":2:". A configuration holding only a comment is refused with "no servers".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"shoutcast\nwarpcast\n", ":2: unknown server kind \"warpcast\""},
        {"shoutcast colour=red\n", ":1: unknown key \"colour\""},
        {"shoutcast count=0\n", ":1: count must be"},
        {"shoutcast name=\"open\n", ":1: unterminated quote"},
        {"# nothing\n", "no servers"},
    };
    for (const auto& [config, message] : cases) {
        try {
            StreamSim sim(config);
            // Reaching this line means the constructor accepted a bad configuration instead of
            // throwing.
            ADD_FAILURE() << "accepted: " << config;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << config << " -> " << e.what();
        }
    }
}

TEST(StreamSimFigures, StayPutByDefaultAndChangeWhenAskedTo) {
    StreamSim still("shoutcast max=1000 listeners=5\n");
    StreamSim varying("shoutcast max=1000 count=2\n", {"--vary", "0.2", "--seed", "7"});
    // Without --vary, two fetches of the same page must be identical.
    EXPECT_EQ(still.get(0, "/"), still.get(0, "/"));
    std::set<std::string> listeners;
    std::set<std::string> songs;
    const auto until = std::chrono::steady_clock::now() + Ms(30000);
    // Pages are fetched every 50 ms, for up to 30 s, until 3 distinct listener counts and 2
    // distinct songs have been seen.
    while ((listeners.size() < 3 || songs.size() < 2) && std::chrono::steady_clock::now() < until) {
        const std::string page = varying.get(0, "/");
        listeners.insert(between(page, " kbps with <B>", " of "));
        songs.insert(
            between(page, "Current Song: </font></td><td><font class=default><b>", "</b>"));
        std::this_thread::sleep_for(Ms(50));
    }
    EXPECT_GE(listeners.size(), 3u);
    EXPECT_GE(songs.size(), 2u);
    // However the figures vary, the listener count must never exceed the configured maximum of
    // 1000.
    for (const auto& l : listeners) EXPECT_LE(std::atoi(l.c_str()), 1000) << l;
}

TEST(StreamSimScale, ThousandsOfServersAnswerConcurrentRequests) {
    constexpr size_t kServers = 2500;
    raiseOwnFileLimit();
    // The check at the end expects server i to be named S followed by i, so {n} must become each
    // server's index.
    StreamSim sim("shoutcast count=" + std::to_string(kServers) + " name=S{n}\n");
    ASSERT_EQ(sim.count(), kServers);
    // Every connection is open and its request sent before any reply is read.
    std::vector<int> fds;
    const auto start = std::chrono::steady_clock::now();
    // Every connection is opened and its request sent before any reply is read, so all 2500
    // requests are outstanding at once.
    for (size_t i = 0; i < kServers; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << "client socket " << i;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(sim.port(i)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
        ASSERT_EQ(::send(fd, kProbeGet.data(), kProbeGet.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(kProbeGet.size()));
        fds.push_back(fd);
    }
    std::vector<std::string> replies(kServers);
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    size_t open = kServers;
    const auto until = std::chrono::steady_clock::now() + Ms(120000);
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        // Each poll waits at most one second; the loop ends when every socket is closed or after
        // 120 s.
        if (::poll(polls.data(), polls.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < polls.size(); ++i) {
            // A finished socket's entry is set to -1, which poll ignores, so index i keeps
            // matching server i.
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            char buf[8192];
            // A zero or negative result both count as the end of that reply: the socket is closed
            // and open goes down by one.
            ssize_t r = ::recv(polls[i].fd, buf, sizeof buf, 0);
            if (r > 0) {
                replies[i].append(buf, static_cast<size_t>(r));
                continue;
            }
            ::close(polls[i].fd);
            polls[i].fd = -1;
            --open;
        }
    }
    const auto elapsed = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    std::printf("[ figures ] %zu servers answered %zu concurrent requests in %lld ms\n", kServers,
                kServers - open, static_cast<long long>(elapsed.count()));
    // Sockets still open are closed before the assertion, so a failure leaks no descriptors.
    for (auto& p : polls) {
        if (p.fd >= 0) ::close(p.fd);
    }
    ASSERT_EQ(open, 0u);
    size_t wrong = 0;
    for (size_t i = 0; i < kServers; ++i) {
        const std::string mark = "<b>S" + std::to_string(i) + "</b>";
        // Every reply must carry its own server's name, which catches replies crossed between
        // connections.
        if (replies[i].find(mark) == std::string::npos) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "replies that did not come from their own server";
}

// The function returns the user and system CPU time of the process in clock ticks, read from
// /proc. The command name sits in parentheses and may itself contain blanks or parentheses, so
// parsing starts after the last ')'. pos + 2 skips ") " to land on field 3; fields 3 to 13 are
// skipped, and fields 14 and 15 are utime and stime.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = stat.rfind(')');
    std::istringstream fields(stat.substr(pos + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

TEST(StreamSimScale, RunningOutOfDescriptorsWaitsInsteadOfSpinningOrDying) {
    // The simulator process is limited to 48 descriptors.
    StreamSim sim("silent\nshoutcast name=Survivor\n", {"--fd-limit", "48"});
    // Hold more silent connections than the simulator has descriptors for.
    std::vector<int> held;
    // Sixty connections to the silent server exceed the 48 descriptors the simulator may hold.
    for (int i = 0; i < 60; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(sim.port(0)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::send(fd, kProbeGet.data(), kProbeGet.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // At least 20 requests must be logged, showing that the simulator accepted connections up to
    // its limit.
    ASSERT_TRUE(sim.waitForRequests(20, sim.port(0)));
    // Starved, it neither answers the other server nor burns the processor.
    std::string reply;
    // The request to server 1 runs on its own thread because it cannot be answered until
    // descriptors are freed.
    std::thread client([&] { reply = StreamSim::exchange(sim.port(1), kProbeGet, Ms(60000)); });
    const long before = cpuTicks(sim.pid());
    std::this_thread::sleep_for(Ms(1000));
    const long used = cpuTicks(sim.pid()) - before;
    // Fewer than 50 ticks in one second means the simulator waits while starved instead of
    // retrying in a busy loop.
    EXPECT_LT(used, 50) << "clock ticks used in one second while out of descriptors";
    // The simulator process must still be alive.
    EXPECT_EQ(::kill(sim.pid(), 0), 0);
    // Closing the held connections frees descriptors. The join then waits until the starved client
    // has had its reply, and that reply must name the Survivor server.
    for (int fd : held) ::close(fd);
    client.join();
    EXPECT_NE(reply.find("<b>Survivor</b>"), std::string::npos) << reply;
}
