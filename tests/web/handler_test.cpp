// Request handling through real sockets: the password gate, the user limit, the error pages,
// dispatch, content types, keep-alive, escaping and the counters.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "support/process.h"
#include "web/status_pages.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

using test::bodyOf;
using test::Client;
using test::get;
using test::readFile;
using test::server;
using test::statusOf;
using test::waitFor;
using test::WebFixture;

// Builds one header line with the raw "user:password" text passed to base64Bytes unchanged, so
// wrong case, a missing user or a trailing blank reach the server exactly as written.
std::string basic(const std::string& userColonPassword) {
    return "Authorization: Basic " + base64Bytes(userColonPassword) + "\r\n";
}

// Searches only the head: find gives the offset of the blank line and +2 keeps the last header's
// CRLF, so every header sits between "\r\n" pairs and must match whole. For "HTTP/1.0 200 OK\r\nA:
// b\r\n\r\nA: bc" the head is "HTTP/1.0 200 OK\r\nA: b\r\n", where "A: b" matches but "A: bc" in
// the body cannot. With no blank line, npos + 2 wraps to 1 and nothing matches.
bool hasHeader(const std::string& reply, const std::string& line) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// An empty admin user with a password set still closes every path, including one that would
// otherwise be a 404, so the gate comes before dispatch.
TEST(WebHandler, PasswordGateAnswers401WithTheRealmForEveryPath) {
    WebFixture web;
    WebSettings s;
    s.authorizeAll = true;
    s.adminUser = "";
    s.adminPassword = "BNqNfpRs";
    web.host.setSettings(s);

    for (const char* path : {"/", "/index.html", "/znk.xml", "/images/sc_icon.gif", "/nothing"}) {
        const std::string r = get(web.port(), path);
        EXPECT_EQ(statusOf(r), "HTTP/1.0 401 Authorization Required") << path;
        EXPECT_TRUE(hasHeader(r, "WWW-Authenticate: Basic realm=\"Zarnik v1.1.1\", stale=FALSE"))
            << path;
        EXPECT_NE(r.find("<title>Authorization Required - Zarnik</title>"), std::string::npos);
        EXPECT_NE(r.find("Authorization Required!<br>"), std::string::npos);
    }
    // Each of the five refused requests adds one to the Login counter.
    EXPECT_EQ(web.server.counters().get(WebCounter::Login), 5);

    struct Case {
        std::string credentials;
        bool accepted;
    };
    // Only the exact pair passes: the password compares with its letter case, a user name where
    // none is set is refused, and a trailing blank is not trimmed.
    const Case cases[] = {
        {":BNqNfpRs", true},
        {":bnqnfprs", false},
        {"x:BNqNfpRs", false},
        {":BNqNfpRs ", false},
    };
    for (const Case& c : cases) {
        const std::string r = get(web.port(), "/index.html", basic(c.credentials));
        EXPECT_EQ(statusOf(r) == "HTTP/1.0 200 OK", c.accepted) << c.credentials;
    }
    // The user name compares with its letter case.
    s.adminUser = "Admin";
    s.adminPassword = "secret";
    web.host.setSettings(s);
    EXPECT_EQ(statusOf(get(web.port(), "/", basic("Admin:secret"))), "HTTP/1.0 200 OK");
    EXPECT_EQ(statusOf(get(web.port(), "/", basic("admin:secret"))),
              "HTTP/1.0 401 Authorization Required");
    // Text that is not base64 is answered like a wrong password with 401, not with 400.
    EXPECT_EQ(statusOf(get(web.port(), "/", "Authorization: Basic !!!\r\n")),
              "HTTP/1.0 401 Authorization Required");
}

// A host whose first settings read waits until released: a request held in the handler.
class HoldingHost : public test::FakeWebHost {
  public:
    // The first call signals waitHeld, then blocks until release(); the condition-variable wait
    // gives up m_ meanwhile, so release() can take it. Later calls go straight to the base
    // settings.
    WebSettings settings() const override {
        std::unique_lock lock(m_);
        if (++calls_ == 1) {
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        }
        return FakeWebHost::settings();
    }
    // Returns once some request has entered settings(), so the caller knows one request is held
    // inside the handler.
    void waitHeld() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return calls_ >= 1; });
    }
    // The flag is set under m_, so the waiter in settings() cannot check it between the store and
    // the notify and then sleep forever.
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    // Guards calls_ and released_; mutable because settings() is const.
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    // Counts settings() calls; only the one that makes it 1 is held.
    mutable int calls_ = 0;
    bool released_ = false;
};

// With maxUsers at 1, a request in the handler fills the server while idle connections do not.
TEST(WebHandler, UserLimitCountsRequestsInHandNotSilentConnections) {
    HoldingHost host;
    WebSettings s;
    s.authorizeAll = false;
    s.maxUsers = 1;
    host.setSettings(s);
    test::TempDir dir;
    WebAdminServer server(host);
    server.setBindAddress("127.0.0.1");
    ASSERT_TRUE(server.start("", "/index.html", 0, 30000));

    // Silent connections do not lock visitors out.
    std::vector<std::unique_ptr<Client>> silent;
    // Forty connections that never send a byte stay open for the whole test and must not count
    // against the limit of 1.
    for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Client>(server.boundPort()));

    // A request for a path that is not a snapshot page goes to a worker, where it is held.
    Client first(server.boundPort());
    first.send("GET /not-here HTTP/1.0\r\n\r\n");
    // Without this wait the second request could arrive before the first is in hand and be served
    // instead of refused.
    host.waitHeld();

    Client second(server.boundPort());
    // It asks for Keep-Alive, yet the 503 reply says close and the server ends the connection.
    second.send("GET /about.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    const std::string full = second.readReply();
    EXPECT_EQ(statusOf(full), "HTTP/1.0 503 Server Full");
    EXPECT_TRUE(hasHeader(full, "Connection: close"));
    EXPECT_NE(full.find("<title>Service Full - Zarnik</title>"), std::string::npos);
    EXPECT_TRUE(second.closedWithin(5000));
    EXPECT_EQ(server.counters().get(WebCounter::Full), 1);

    host.release();
    // The held request ends with 404 once the host lets it go.
    EXPECT_EQ(statusOf(first.readReply()), "HTTP/1.0 404 Resource not found");
    // The client may read the reply a moment before the server counts the request as done.
    EXPECT_TRUE(waitFor([&] { return server.stats().clientCount == 0; }));
    // With the count back at zero the single slot is free again, so a page that was refused before
    // is now served.
    EXPECT_EQ(statusOf(get(server.boundPort(), "/about.html")), "HTTP/1.0 200 OK");
}

TEST(WebHandler, ErrorPagesAndDispatch) {
    WebFixture web;
    struct Case {
        std::string request;
        std::string status;
    };
    // Only GET is served; paths match with their letter case, and a folder path, an unknown file,
    // and an encoded NUL after a real name all end as 404.
    const Case cases[] = {
        {"POST /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
        {"HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
        {"GET /Index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found"},
        {"GET /images/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found"},
        {"GET /song.mp3 HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found"},
        {"GET /index.html%00 HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Resource not found"},
        {"GET /about.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
    };
    for (const Case& c : cases) {
        const std::string r = test::fetchRaw(web.port(), c.request);
        EXPECT_EQ(statusOf(r), c.status) << c.request;
        if (c.status == "HTTP/1.0 200 OK") continue;
        // Template E, always text/html.
        EXPECT_NE(r.find("\r\nContent-Type: text/html\r\nConnection: close\r\nDate: "),
                  std::string::npos)
            << r;
        // 19 is the length of "<html><head><title>" and 14 that of "</body></html>", so the body
        // must be a whole page from start to end.
        EXPECT_EQ(bodyOf(r).substr(0, 19), "<html><head><title>");
        EXPECT_EQ(bodyOf(r).substr(bodyOf(r).size() - 14), "</body></html>");
    }
    // Four of the seven cases are 404s; the two 501 replies do not add to NotFound.
    EXPECT_EQ(web.server.counters().get(WebCounter::NotFound), 4);
}

// A request line without a blank cannot be served: it gets a prompt 400 (not the index page).
TEST(WebHandler, RootAndIndexAreOnePageAndARequestLineWithoutBlankIsRefused) {
    WebFixture web;
    web.host.setServers({server("a:8000", "Online", "1", "10")});
    const std::string root = get(web.port(), "/");
    const std::string index = get(web.port(), "/index.html");
    // "GARBAGE" has no blank to split method from path.
    const std::string noBlank = test::fetchRaw(web.port(), "GARBAGE\r\n\r\n");
    EXPECT_EQ(statusOf(root), "HTTP/1.0 200 OK");
    EXPECT_EQ(bodyOf(root), bodyOf(index));
    EXPECT_EQ(statusOf(noBlank), "HTTP/1.0 400 Bad Request");
    // Both "/" and "/index.html" count as Index, so 2; the refused line does not count.
    EXPECT_EQ(web.server.counters().get(WebCounter::Index), 2);
    // The refusal is written to the log file in the fixture's folder; the line is matched with its
    // tab-separated fields and the line end.
    EXPECT_NE(readFile(web.dir.path / "RIZoriru.log")
                  .find(" - No 'space' found in Request String #2.\t[ParseRequest]\t[0]\n"),
              std::string::npos);
}

TEST(WebHandler, ContentTypesAndTemplates) {
    WebFixture web;
    web.host.setServers({server("a:8000")});
    struct Case {
        const char* path;
        const char* typeLine;
        bool noCache;
    };
    // Every page but the XML feed carries the past Expires date that keeps clients from caching
    // it.
    const Case cases[] = {
        {"/index.html", "Content-Type: text/html", true},
        {"/playlist.html", "Content-Type: text/html", true},
        {"/listen.pls", "Content-Type: audio/x-scpls", true},
        {"/request.html", "Content-Type: text/html", true},
        {"/znk.xml", "Content-Type: text/xml; charset=iso-8859-1", false},
    };
    for (const Case& c : cases) {
        const std::string r = get(web.port(), c.path);
        EXPECT_TRUE(hasHeader(r, c.typeLine)) << c.path << "\n" << r.substr(0, 400);
        EXPECT_TRUE(hasHeader(r, "Server: Zarnik v1.1.1")) << c.path;
        // The declared length must equal the body actually received, checked for each content
        // type.
        EXPECT_TRUE(hasHeader(r, "Content-Length: " + std::to_string(bodyOf(r).size()))) << c.path;
        EXPECT_EQ(hasHeader(r, "Expires: Fri, 30 Oct 1998 14:19:41 GMT"), c.noCache) << c.path;
    }
}

// Keep-alive and the password whatever the letter case of the header names (as HTTP/2 and
// proxies send them); a request that asks for close ends its connection.
TEST(WebHandler, KeepAliveAndPasswordInAnyLetterCase) {
    WebFixture web;
    WebSettings s;
    s.authorizeAll = true;
    s.adminUser = "op";
    s.adminPassword = "secret-1";
    web.host.setSettings(s);
    // The header name and the scheme word are both lower case.
    const std::string auth = "authorization: basic " + base64Bytes("op:secret-1") + "\r\n";
    for (const char* keep :
         {"Connection: Keep-Alive", "connection: keep-alive", "CONNECTION:  KEEP-ALIVE "}) {
        Client c(web.port());
        c.send("GET /about.html HTTP/1.0\r\n" + auth + keep + "\r\n\r\n");
        const std::string first = c.readReply();
        EXPECT_EQ(statusOf(first), "HTTP/1.0 200 OK") << keep;
        EXPECT_TRUE(hasHeader(first, "Connection: Keep-Alive")) << keep;
        // Still open, and the flag holds for a request that does not ask for it.
        c.send("GET /about.html HTTP/1.0\r\n" + auth + "\r\n");
        EXPECT_TRUE(hasHeader(c.readReply(), "Connection: Keep-Alive")) << keep;
    }
    // "X-Connection" must not be read as Connection, so a name match on a substring would fail
    // here.
    for (const char* other : {"connection: close", "X-Connection: keep-alive"}) {
        Client c(web.port());
        c.send("GET /about.html HTTP/1.0\r\n" + auth + other + "\r\n\r\n");
        EXPECT_TRUE(hasHeader(c.readReply(), "Connection: close")) << other;
        EXPECT_TRUE(c.closedWithin(5000)) << other;
    }
}

// A body whose length is hidden from this server by the head's shape would be served as a
// second request; the head is refused with 400 and the connection closes with nothing more.
TEST(WebHandler, AmbiguousHeadIsRefusedNotServedAsTwoRequests) {
    WebFixture web;
    // 28 bytes; its length is what both heads below declare as Content-Length.
    const std::string smuggled = "GET /about.html HTTP/1.0\r\n\r\n";
    // One head puts a blank before the colon, the other continues a header line with a leading
    // blank; neither shape is taken as a length.
    for (const std::string& head :
         {"GET /index.html HTTP/1.0\r\nContent-Length : " + std::to_string(smuggled.size()),
          "GET /index.html HTTP/1.0\r\nX-A: 1\r\n Content-Length: " +
              std::to_string(smuggled.size())}) {
        Client c(web.port());
        // If the body were read as the next request, a second reply for /about.html would follow
        // the first.
        c.send(head + "\r\nConnection: Keep-Alive\r\n\r\n" + smuggled);
        EXPECT_EQ(statusOf(c.readReply(5000)), "HTTP/1.0 400 Bad Request") << head;
        EXPECT_EQ(c.readUntilClosed(5000), "") << head;
        EXPECT_TRUE(c.closedWithin(100)) << head;
    }
    // A zero About count shows the hidden request never reached dispatch.
    EXPECT_EQ(web.server.counters().get(WebCounter::About), 0);
}

TEST(WebHandler, RemoteAndRequestTextsAreEscapedInPages) {
    WebFixture web;
    ServerEntry evil = server("h:1/<x>", "<b>Online</b>", "1", "2");
    evil.description = "<script>alert(1)</script>";
    evil.currentSong = "A & B \"quoted\"";
    // Markup passed through Figure::read must still show escaped before its " kbps" suffix.
    evil.bitrate = Figure::read("<i>128");
    web.host.setServers({evil});
    SongHistory history;
    history.update("<img src=x onerror=y>", 1);
    history.update("now", 2);
    web.host.setHistory(history);

    const std::string index = get(web.port(), "/index.html");
    EXPECT_EQ(index.find("<script>"), std::string::npos);
    EXPECT_NE(index.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(index.find("h:1/&lt;x&gt;"), std::string::npos);
    EXPECT_NE(index.find("&lt;b&gt;Online&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(index.find("A &amp; B &quot;quoted&quot;"), std::string::npos);
    EXPECT_NE(index.find("&lt;i&gt;128 kbps"), std::string::npos);

    const std::string playing = get(web.port(), "/playlist.html");
    EXPECT_EQ(playing.find("<img src=x"), std::string::npos);
    EXPECT_NE(playing.find("&lt;img src=x onerror=y&gt;"), std::string::npos);

    // /request.html shows the request's own headers, so a header value is one more text to escape.
    const std::string echo = get(web.port(), "/request.html", "X-Evil: <script>\r\n");
    EXPECT_EQ(echo.find("X-Evil: <script>"), std::string::npos);
    EXPECT_NE(echo.find("X-Evil: &lt;script&gt;"), std::string::npos);
}

TEST(WebHandler, IndexRefreshFollowsTheSettingAndTheInterval) {
    WebFixture web;
    // The third value given to setServers is the interval that appears as "Refresh: 30".
    web.host.setServers({server("a:8000")}, 0, 30);
    EXPECT_TRUE(hasHeader(get(web.port(), "/"), "Refresh: 30"));
    WebSettings s = web.host.settings();
    s.autoRefresh = false;
    web.host.setSettings(s);
    // With autoRefresh off no Refresh header is sent, whatever the interval.
    EXPECT_EQ(get(web.port(), "/").find("Refresh:"), std::string::npos);
    s.autoRefresh = true;
    web.host.setSettings(s);
    // An interval of 0 also drops the header, even with autoRefresh back on.
    web.host.setServers({server("a:8000")}, 0, 0);
    EXPECT_EQ(get(web.port(), "/").find("Refresh:"), std::string::npos);
}

// The pages built once per snapshot follow each new one: the sleeping notice comes and goes with
// logging, the listen playlist follows the readings, and "s=N" names a server of the snapshot
// of the moment.
TEST(WebHandler, CachedPagesFollowTheSnapshot) {
    WebFixture web;
    std::vector<ServerEntry> list{server("a:8000", "Online", "50", "100"),
                                  server("b:8000", "Online", "10", "100"),
                                  server("c:8000", "Offline", "0", "100")};
    web.host.setServers(list);
    // Returns only the body, so the comparisons below ignore per-reply headers such as Date.
    const auto page = [&](const std::string& target) { return bodyOf(get(web.port(), target)); };
    const std::string sleeping = "Zarnik is sleeping, you need to Start Logging";
    std::string index = page("/");
    EXPECT_NE(index.find(sleeping), std::string::npos);
    // The notice stands above the server table, not below it.
    EXPECT_LT(index.find(sleeping), index.find("<th>Status</th>"));
    web.host.setLogging(true);
    index = page("/");
    EXPECT_EQ(index.find(sleeping), std::string::npos);
    EXPECT_NE(index.find("<th>Status</th>"), std::string::npos);

    // The page must match listenPlaylist for the same list byte for byte.
    EXPECT_EQ(page("/listen.pls"), listenPlaylist(list, ""));
    // With these readings b (10 of 100) is the first entry, ahead of a (50 of 100); the offline c
    // is not.
    EXPECT_NE(page("/listen.pls").find("File1=http://b:8000\nTitle1=(#1 - 10/100)"),
              std::string::npos);
    EXPECT_EQ(page("/listen.pls?s=2"), listenPlaylist(list, "s=2"));
    list[1].listeners = Figure::read("90");
    list[2].status = "Online";
    web.host.setServers(list);
    EXPECT_EQ(page("/listen.pls"), listenPlaylist(list, ""));
    // After b rises to 90 and c comes online with 0, c is the first entry, so the cached playlist
    // was rebuilt.
    EXPECT_NE(page("/listen.pls").find("File1=http://c:8000\n"), std::string::npos);
    list.pop_back();
    web.host.setServers(list);
    // With two servers left, "s=2" names none and the plain playlist is served.
    EXPECT_EQ(page("/listen.pls?s=2"), listenPlaylist(list, ""));  // no third server now
    EXPECT_EQ(page("/listen.pls?s=1"), listenPlaylist(list, "s=1"));
    // Seven requests for /listen.pls above, each counted once, whatever the query.
    EXPECT_EQ(web.server.counters().get(WebCounter::Listen), 7);

    // The cache keeps no snapshot alive: once the host has moved on, the one that every cached
    // part was built from is gone.
    for (const char* target : {"/", "/znk.xml", "/znk.xml?format=y", "/status.json", "/listen.pls"})
        EXPECT_FALSE(page(target).empty()) << target;
    // Only a weak_ptr is held here, so the wait below can pass only when nothing else still owns
    // the snapshot.
    const std::weak_ptr<const StationSnapshot> built = web.host.snapshot();
    web.host.setLogging(false);
    // Changing logging lets the host move on; the old snapshot must be freed within ten seconds.
    EXPECT_TRUE(waitFor([&] { return built.expired(); }, std::chrono::milliseconds(10000)));
}

TEST(WebHandler, OversizedRequestGets413) {
    WebFixture web;
    Client c(web.port());
    // 70000 bytes with no line end: the server answers 413 instead of waiting for the rest, and
    // readUntilClosed reads until the server closes.
    c.send("GET /" + std::string(70000, 'a'));
    EXPECT_EQ(statusOf(c.readUntilClosed()), "HTTP/1.0 413 Request Entity Too Large");
}

}  // namespace
}  // namespace zarnik
