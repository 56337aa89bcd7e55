#include "probe/fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "probe/cancel_token.h"
#include "support/loopback_server.h"

namespace zarnik {
namespace {

using test::HungListener;
using test::LoopbackServer;
using test::Reply;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kOkHead = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";

FetchRequest requestTo(const LoopbackServer& server, std::string path = "/znk.xml") {
    FetchRequest r;
    r.host = "127.0.0.1";
    r.port = server.portText();
    r.path = std::move(path);
    r.timeoutSeconds = 10;
    return r;
}

void setTags(FetchRequest& r, std::initializer_list<FetchTag> tags) {
    std::size_t i = 0;
    for (const FetchTag& t : tags) r.tags.at(i++) = t;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(FetchTagged, SendsTheRequestByteForByte) {
    LoopbackServer server(Reply::send(kOkHead + "<a>1</a>"));
    FetchRequest r = requestTo(server, "/status.xml?mount=/live;x");
    FetchResults results;
    setTags(r, {{"<a>", "</a>", 0}});
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);

    r.user = "admin";
    r.password = "hack:me";
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    // Only one of the two given still sends the header; non-ASCII bytes go out as they are.
    r.user.clear();
    r.password = "p\xe9";
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);

    ASSERT_TRUE(server.waitForRequests(3));
    auto requests = server.requests();
    const std::string host = "Host: " + server.address() + "\r\n";
    EXPECT_EQ(requests.at(0), "GET /status.xml?mount=/live;x HTTP/1.0\r\n" + host +
                                  "User-Agent: Mozilla/4.0(compatible; Zarnik/v1.1.1)\r\n"
                                  "Cache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(requests.at(1), "GET /status.xml?mount=/live;x HTTP/1.0\r\n" + host +
                                  "Authorization: Basic YWRtaW46aGFjazptZQ==\r\n"
                                  "User-Agent: Mozilla/4.0(compatible; Zarnik/v1.1.1)\r\n"
                                  "Cache-Control: no-cache\r\n\r\n");
    EXPECT_NE(requests.at(2).find("Authorization: Basic OnDp\r\n"), std::string::npos);
}

// A virtual host is named as a proxy needs it: the port only when it is not the scheme's own.
TEST(FetchTagged, HostHeaderLine) {
    EXPECT_EQ(hostHeaderLine("radio.example", 80), "Host: radio.example\r\n");
    EXPECT_EQ(hostHeaderLine("radio.example", 8000), "Host: radio.example:8000\r\n");
    EXPECT_EQ(hostHeaderLine("radio.example", 443, true), "Host: radio.example\r\n");
    EXPECT_EQ(hostHeaderLine("radio.example", 80, true), "Host: radio.example:80\r\n");
    EXPECT_EQ(hostHeaderLine("evil\r\nX-Injected: 1", 80), "");
}

TEST(FetchTagged, ExtractsTagsAndKeepsResultsOfMissingOnes) {
    LoopbackServer server(Reply::send(kOkHead + "<t>12</t><s>Song &#38; Co</s><b>128</b><t>99</t>"
                                                "<n>name</n>"));
    FetchRequest r = requestTo(server);
    setTags(r, {{"<t>", "</t>", 1},
                {"<s>", "</s>", 0},
                {"<missing>", "</missing>", 0},
                {"<b>", "", 0},  // no end marker: the tag takes no part
                {"<n>", "</n>", 0}});
    FetchResults results = {"old1", "old2", "old3", "old4", "old5", "before:"};
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    EXPECT_EQ(results[0], "99");
    EXPECT_EQ(results[1], "Song &#38; Co");
    EXPECT_EQ(results[2], "old3");
    EXPECT_EQ(results[3], "old4");
    EXPECT_EQ(results[4], "name");
    EXPECT_EQ(results[5], "before:<t>12</t><s>Song &#38; Co</s><b>128</b><t>99</t><n>name</n>");
}

TEST(FetchTagged, MissingFirstTagGivesTwoButOthersAreStillRead) {
    LoopbackServer server(Reply::send(kOkHead + "<max>500</max><song>A - B</song>"));
    FetchRequest r = requestTo(server);
    setTags(r, {{"<listeners>", "</listeners>", 0},
                {"<max>", "</max>", 0},
                {"<song>", "</song>", 0},
                {},
                {"<gone>", "</gone>", 0}});
    FetchResults results = {"keep", "", "", "", "emptied", ""};
    EXPECT_EQ(fetchTagged(r, results), kFetchMissing);
    EXPECT_EQ(results[0], "keep");
    EXPECT_EQ(results[1], "500");
    EXPECT_EQ(results[2], "A - B");
    EXPECT_EQ(results[4], "");  // result 5 is emptied whenever the reply is read
    EXPECT_EQ(results[5], "<max>500</max><song>A - B</song>");
}

TEST(FetchTagged, SectionNarrowsTheBody) {
    const std::string body =
        "<source mount=\"/a\"><mount>/a</mount><nodes>1</nodes></source>"
        "<source mount=\"/b\"><mount>/b</mount><nodes>2</nodes><name>B</name></source>"
        "<name>outside</name>";
    LoopbackServer server(Reply::send(kOkHead + body));
    FetchRequest r = requestTo(server, "/status.xml");
    setTags(r, {{"<nodes>", "</nodes>", 0}, {}, {}, {}, {"<name>", "</name>", 0}});
    r.sectionStart = "<mount>/b</mount>";
    r.sectionEnd = "</source>";
    FetchResults results;
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    EXPECT_EQ(results[0], "2");
    EXPECT_EQ(results[4], "B");
    EXPECT_EQ(results[5], "<nodes>2</nodes><name>B</name>");

    // A section that is not there leaves nothing to search.
    r.sectionStart = "<mount>/c</mount>";
    results = {};
    EXPECT_EQ(fetchTagged(r, results), kFetchMissing);
    EXPECT_EQ(results[5], "");

    // Only one marker given: no narrowing.
    r.sectionEnd.clear();
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    EXPECT_EQ(results[0], "1");
}

// Any HTTP/1.0 or HTTP/1.1 status line with code 200 is success, whatever its reason phrase;
// `status` tells callers how a reply began.
TEST(FetchTagged, AnyHttp200IsSuccess) {
    struct Case {
        Reply reply;
        int want;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {Reply::send("HTTP/1.0 200 OK\r\n\r\n<v>1</v>"), kFetchOk, 200, "200 OK"},
        {Reply::send("HTTP/1.1 200 OK\r\n\r\n<v>1</v>"), kFetchOk, 200, "200 OK"},
        {Reply::send("HTTP/1.0 200 ok\r\n\r\n<v>1</v>"), kFetchOk, 200, "200 ok"},
        {Reply::send("HTTP/1.1 200\r\n\r\n<v>1</v>"), kFetchOk, 200, "200"},
        {Reply::send("HTTP/1.0 200 OK Fine\r\n\r\n<v>1</v>"), kFetchOk, 200, "200 OK Fine"},
        {Reply::send("HTTP/1.0 401 Unauthorized\r\n\r\n<v>1</v>"), kFetchNotOk, 401,
         "401 Unauthorized"},
        {Reply::send("HTTP/1.1 502 Bad Gateway\r\nServer: nginx\r\n\r\n<v>1</v>"), kFetchNotOk, 502,
         "502 Bad Gateway"},
        {Reply::send("HTTP/1.1 2000 OK\r\n\r\n<v>1</v>"), kFetchNotOk, 0, ""},
        {Reply::send("HTTP/2 200 OK\r\n\r\n<v>1</v>"), kFetchNotOk, 0, ""},
        {Reply::send("ICY 200 OK\r\n\r\n<v>1</v>"), kFetchNotOk, 0, ""},
        {Reply::send("HTTP/1.1 503 \x1b[2J" + std::string(100, 'x') + "\r\n\r\n"), kFetchNotOk, 503,
         "503 [2J" + std::string(57, 'x')},
        {Reply::close(), kFetchNotOk, 0, ""},  // empty reply
        {Reply::reset(), kFetchNotOk, 0, ""},
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.reply);
        FetchRequest r = requestTo(server);
        setTags(r, {{"<v>", "</v>", 0}});
        FetchResults results = {"x", "", "", "", "y", "z"};
        FetchStatus status;
        int got = fetchTagged(r, results, &status);
        EXPECT_EQ(got, c.want) << c.reply.bytes;
        EXPECT_EQ(status.code, c.code) << c.reply.bytes;
        EXPECT_EQ(status.text, c.text) << c.reply.bytes;
        if (got == kFetchNotOk) {
            EXPECT_EQ(results, (FetchResults{"x", "", "", "", "y", "z"})) << "results untouched";
        } else {
            EXPECT_EQ(results[0], "1");
        }
    }
}

// The reply ends where HTTP frames it: a chunked body is joined (chunk extensions and trailers
// ignored), a Content-Length body ends the read although the peer keeps the connection open, and
// header names match in any case.
TEST(FetchTagged, FollowsTheReplyFraming) {
    struct Case {
        const char* name;
        Reply reply;
        std::string body;
    };
    const Case cases[] = {
        {"chunked, held open",
         Reply::hold("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4;x=y\r\n<v>4\r\n"
                     "A\r\n2</v><w>ab\r\n"
                     "5\r\n</w>.\r\n0\r\nX-Trailer: 1\r\n\r\n"),
         "<v>42</v><w>ab</w>."},
        {"chunked, lower-case names, closed",
         Reply::send("HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
                     "9\r\n<v>42</v>\r\n0\r\n\r\n"),
         "<v>42</v>"},
        {"content-length, held open",
         Reply::hold("HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\n<v>42</v>"), "<v>42</v>"},
        {"content-length shorter than what came",
         Reply::send("HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 9\r\n\r\n<v>42</v><w>no</w>"),
         "<v>42</v>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.reply);
        FetchRequest r = requestTo(server);
        r.timeoutSeconds = 30;
        setTags(r, {{"<v>", "</v>", 0}, {"<w>", "</w>", 0}});
        FetchResults results;
        const auto start = Clock::now();
        EXPECT_EQ(fetchTagged(r, results), kFetchOk);
        EXPECT_LT(secondsSince(start), 20.0) << "the reply's end was not seen";
        EXPECT_EQ(results[0], "42");
        EXPECT_EQ(results[5], c.body);
    }
}

TEST(FetchTagged, NetworkFailuresGiveOne) {
    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string closedPort = std::to_string(ntohs(addr.sin_port));
    ::close(probe);

    struct Case {
        std::string host, port;
    };
    for (const Case& c : {Case{"127.0.0.1", closedPort}, Case{"", "80"}, Case{"127.0.0.1", "0"},
                          Case{"127.0.0.1", "x80"}, Case{"127.0.0.1", "70000"}}) {
        FetchRequest r;
        r.host = c.host;
        r.port = c.port;
        r.path = "/";
        r.tags[0] = {"<v>", "</v>", 0};
        FetchResults results = {"a", "", "", "", "e", "f"};
        EXPECT_EQ(fetchTagged(r, results), kFetchNetwork) << c.host << ":" << c.port;
        EXPECT_EQ(results, (FetchResults{"a", "", "", "", "e", "f"}));
    }
}

TEST(FetchTagged, SilentServerTimesOutWithOne) {
    LoopbackServer server(Reply::silent());
    FetchRequest r = requestTo(server);
    r.timeoutSeconds = 1;
    r.tags[0] = {"<v>", "</v>", 0};
    FetchResults results;
    auto start = Clock::now();
    EXPECT_EQ(fetchTagged(r, results), kFetchNetwork);
    double took = secondsSince(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 15.0);
    EXPECT_TRUE(server.waitForRequests(1));
}

// One deadline for the whole request: however a server spreads out its reply (or its accept),
// the fetch ends as a time-out once the time-out has passed, keeping the results as they were.
TEST(FetchTagged, AReplyNotEndedByTheDeadlineTimesOut) {
    HungListener hung;
    LoopbackServer held(Reply::hold(kOkHead + "<v>7</v>"));
    LoopbackServer statusThenTrickle(Reply::trickle("HTTP/1.0 200 OK\r\n", "x", 100ms));
    LoopbackServer bodyTrickle(Reply::trickle(kOkHead + "<v>7</v>", "<w>1</w>", 50ms));
    struct Case {
        const char* name;
        std::string port;
    } cases[] = {
        {"whole reply sent, connection held open", held.portText()},
        {"a byte at a time after the status line", statusThenTrickle.portText()},
        {"a body that never ends", bodyTrickle.portText()},
        {"a connect that is never accepted", hung.portText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchRequest r;
        r.host = "127.0.0.1";
        r.port = c.port;
        r.path = "/";
        r.timeoutSeconds = 1;
        r.tags[0] = {"<v>", "</v>", 0};
        FetchResults results = {"a", "", "", "", "e", "f"};
        auto start = Clock::now();
        auto done = std::async(std::launch::async, [&] { return fetchTagged(r, results); });
        ASSERT_EQ(done.wait_for(15s), std::future_status::ready);
        EXPECT_EQ(done.get(), kFetchNetwork);
        EXPECT_GE(secondsSince(start), 0.9);
        EXPECT_EQ(results, (FetchResults{"a", "", "", "", "e", "f"}));
    }
}

// Bytes that would end the request line early are never sent, whatever the path came from.
TEST(FetchTagged, APathThatCannotGoIntoARequestLineIsNotSent) {
    LoopbackServer server(Reply::send(kOkHead + "<v>1</v>"));
    for (const char* bad :
         {"/x\nSET pwned 1", "/x\r\nQUIT", "/x y", "/x\ty", "/x\x7f", "/\x1b[2J"}) {
        FetchRequest r = requestTo(server, bad);
        r.tags[0] = {"<v>", "</v>", 0};
        FetchResults results;
        EXPECT_EQ(fetchTagged(r, results), kFetchNetwork) << bad;
    }
    FetchRequest r = requestTo(server, "/ok?a=1&b=%20");
    r.tags[0] = {"<v>", "</v>", 0};
    FetchResults results;
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /ok?a=1&b=%20 HTTP/1.0\r\n", 0), 0u);
}

TEST(FetchTagged, ReadsAtMostAThousandChunksOf129Bytes) {
    // A server that never stops sending (a stream on the status address).
    LoopbackServer server(Reply::stream(kOkHead + "<v>1</v>", std::string(4096, 'a')));
    FetchRequest r = requestTo(server);
    r.tags[0] = {"<v>", "</v>", 0};
    FetchResults results;
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    EXPECT_EQ(results[0], "1");
    EXPECT_LE(results[5].size() + kOkHead.size(), 129000u);
    EXPECT_GT(results[5].size(), 1000u);
}

TEST(FetchTagged, ChunkEndsAtItsFirstNul) {
    LoopbackServer server(Reply::send(kOkHead + std::string("<v>1</v>\0<w>2</w>", 17)));
    FetchRequest r = requestTo(server);
    setTags(r, {{"<v>", "</v>", 0}, {"<w>", "</w>", 0}});
    FetchResults results;
    EXPECT_EQ(fetchTagged(r, results), kFetchOk);
    EXPECT_EQ(results[0], "1");
    EXPECT_EQ(results[1], "");
    EXPECT_EQ(results[5], "<v>1</v>");
}

TEST(FetchTagged, CancelEndsAWaitOnASilentServerAtOnce) {
    LoopbackServer server(Reply::silent());
    CancelToken cancel;
    FetchRequest r = requestTo(server);
    r.timeoutSeconds = 60;
    r.cancel = &cancel;
    r.tags[0] = {"<v>", "</v>", 0};
    FetchResults results;
    auto done = std::async(std::launch::async, [&] { return fetchTagged(r, results); });
    ASSERT_TRUE(server.waitForRequests(1));
    auto start = Clock::now();
    cancel.cancel();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), kFetchNetwork);
    EXPECT_LT(secondsSince(start), 5.0);

    // A token cancelled beforehand ends the call without a connection.
    EXPECT_EQ(fetchTagged(r, results), kFetchNetwork);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(FetchTagged, CancelEndsAConnectThatHangs) {
    HungListener hung;
    CancelToken cancel;
    FetchRequest r;
    r.host = "127.0.0.1";
    r.port = hung.portText();
    r.path = "/";
    r.timeoutSeconds = 60;
    r.cancel = &cancel;
    FetchResults results;
    auto done = std::async(std::launch::async, [&] { return fetchTagged(r, results); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    cancel.cancel();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), kFetchNetwork);
}

}  // namespace
}  // namespace zarnik
