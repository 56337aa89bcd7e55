// "/admin.cgi" through a real socket: credentials first, then commands handed to the host only
// when the password is the operator's own and the request is not another site's.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "model/server_list.h"
#include "model/setting_keys.h"
#include "web/admin_page.h"
#include "web/page_chrome.h"
#include "web/web_fixture.h"
#include "web/web_password.h"

namespace zarnik::test {
namespace {

constexpr const char* kAuth = "Authorization: Basic b3A6cHc=\r\n";  // op:pw

struct AdminFixture {
    TempDir dir{"zarnik-admin-"};
    FakeWebHost host;
    WebAdminServer server{host};

    AdminFixture() {
        setPassword("pw");
        server.setLogDir(dir.path);
        server.setBindAddress("127.0.0.1");
        server.start("", "/index.html", 0, 30000);
    }
    void setPassword(const std::string& password) {
        WebSettings s;
        s.authorizeAll = false;
        s.adminUser = "op";
        s.adminPassword = password;
        host.setSettings(s);
    }
    std::string admin(const std::string& query, const std::string& headers = kAuth) {
        return get(server.boundPort(), "/admin.cgi" + query, headers);
    }
    std::array<int, kWebCounterCount> counters() { return server.counters().all(); }
};

TEST(AdminRoute, AsksForCredentialsEvenWhenOtherPagesAreOpen) {
    AdminFixture f;
    for (const std::string headers : {"", "Authorization: Basic b3A6UFc=\r\n" /* op:PW */}) {
        const int before = f.server.counters().get(WebCounter::Login);
        const std::string r = f.admin("?swt", headers);
        EXPECT_EQ(statusOf(r), "HTTP/1.0 401 Authorization Required");
        EXPECT_NE(r.find("\r\nWWW-Authenticate: Basic realm=\"Zarnik v1.1.1\", stale=FALSE\r\n"),
                  std::string::npos);
        EXPECT_NE(r.find("<title>Admin - Zarnik</title>"), std::string::npos);
        EXPECT_EQ(f.server.counters().get(WebCounter::Login), before + 1);
    }
    EXPECT_TRUE(f.host.commands.empty());
    EXPECT_EQ(statusOf(get(f.server.boundPort(), "/index.html")), "HTTP/1.0 200 OK");
}

TEST(AdminRoute, CommandsFromAnotherSiteOrUnderTheWellKnownPasswordChangeNothing) {
    struct Case {
        const char* name;
        std::string password;
        std::string headers;
        const char* says;
    };
    const std::string builtIn(kBuiltInWebPassword);
    const Case cases[] = {
        {"built-in password", builtIn, "", "web password is set"},
        {"empty password", "", "", "web password is set"},
        {"cross-site fetch", "pw", "Sec-Fetch-Site: cross-site\r\n", "another web site"},
        {"other origin", "pw", "Host: 127.0.0.1:1\r\nOrigin: http://evil.example\r\n",
         "another web site"},
        {"other referer", "pw", "Host: 127.0.0.1:1\r\nReferer: http://evil.example/x\r\n",
         "another web site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminFixture f;
        f.setPassword(c.password);
        const std::string auth = "Authorization: Basic " + base64Bytes("op:" + c.password) + "\r\n";
        const auto before = f.counters();
        for (const char* q : {"?swt", "?cmd=Delete&sel=0", "?cmd=Default&sel=1", "?add=x:1",
                              "?sel=0&edit=y:2&cmd=Edit"}) {
            const std::string r = f.admin(q, auth + c.headers);
            EXPECT_EQ(statusOf(r), "HTTP/1.0 403 Forbidden") << q;
            EXPECT_NE(r.find(c.says), std::string::npos) << q;
            EXPECT_EQ(r.find("Location:"), std::string::npos) << q;
        }
        EXPECT_TRUE(f.host.commands.empty());
        EXPECT_EQ(f.counters(), before);
    }
}

TEST(AdminRoute, CommandsReachTheHostAndRedirectBack) {
    AdminFixture f;
    const std::string sameSite =
        "Host: 127.0.0.1:4000\r\nSec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:4000\r\n"
        "Referer: http://127.0.0.1:4000/admin.cgi\r\n";
    const std::string swt = f.admin("?swt", kAuth + sameSite);
    EXPECT_EQ(statusOf(swt), "HTTP/1.0 302 Moved");
    EXPECT_NE(swt.find("\r\nLocation: /admin.cgi\r\n"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    const std::string edit = f.admin("?sel=2&edit=radio+host%3A8000&cmd=Edit");
    // List changes wait for the next snapshot before the browser comes back.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(statusOf(edit), "HTTP/1.0 302 Moved");
    f.admin("?add=new.example:8000");
    f.admin("?cmd=Default&sel=1");
    f.admin("?cmd=Delete&sel=3");

    ASSERT_EQ(f.host.commands.size(), 5u);
    using K = WebCommand::Kind;
    EXPECT_EQ(f.host.commands[0].kind, K::StartStop);
    EXPECT_EQ(f.host.commands[1].kind, K::Edit);
    EXPECT_EQ(f.host.commands[1].index, 2);
    EXPECT_EQ(f.host.commands[1].text, "radio host:8000");
    EXPECT_EQ(f.host.commands[2].kind, K::Add);
    EXPECT_EQ(f.host.commands[2].text, "new.example:8000");
    EXPECT_EQ(f.host.commands[3].kind, K::Default);
    EXPECT_EQ(f.host.commands[3].index, 1);
    EXPECT_EQ(f.host.commands[4].kind, K::Delete);
    EXPECT_EQ(f.host.commands[4].index, 3);
    for (WebCounter c : {WebCounter::StartStops, WebCounter::Edits, WebCounter::Adds,
                         WebCounter::Defaults, WebCounter::Deletes}) {
        EXPECT_EQ(f.server.counters().get(c), 1);
    }
    EXPECT_EQ(f.server.counters().get(WebCounter::Admin), 0);
}

// A command the station refuses comes back to the page with the station's reason on it; the
// address bar names the reason by number only, so no link can put other words there.
TEST(AdminRoute, RefusalsAreSaidOnThePageTheBrowserReturnsTo) {
    AdminFixture f;
    f.host.setServers({server("a.example:8000", "Online", "4", "10")});
    f.host.refusal = kDuplicateServerMessage;
    for (const char* q : {"?add=a.example:8000", "?sel=0&edit=a.example%3A8000&cmd=Edit"}) {
        const std::string r = f.admin(q);
        EXPECT_EQ(statusOf(r), "HTTP/1.0 302 Moved") << q;
        const std::size_t at = r.find("\r\nLocation: /admin.cgi?refused=");
        ASSERT_NE(at, std::string::npos) << r;
        const std::string location = r.substr(at + 12, r.find("\r\n", at + 2) - at - 12);
        const std::string page = f.admin(location.substr(10));
        EXPECT_EQ(statusOf(page), "HTTP/1.0 200 OK");
        EXPECT_NE(page.find(std::string("<b>Not changed:</b> <font color=FF0000>") +
                            kDuplicateServerMessage + "</font>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("value=\"a.example:8000\""), std::string::npos);
    }
    // Every reason the station gives has its number.
    for (const char* why :
         {kDuplicateServerMessage, kEmptyServerMessage, kAddressCharactersMessage,
          kAddressLengthMessage, kListFullMessage, kNoSuchRowMessage, kNotFromTheWebMessage}) {
        f.host.refusal = why;
        const std::string r = f.admin("?add=x");
        const std::size_t at = r.find("Location: /admin.cgi?refused=");
        ASSERT_NE(at, std::string::npos) << why;
        EXPECT_NE(f.admin(r.substr(at + 20, r.find("\r\n", at) - at - 20)).find(why),
                  std::string::npos)
            << why;
    }
    // A reason without a number is shown at once, escaped.
    f.host.refusal = "<script>alert(1)</script> & more";
    const std::string inline_ = f.admin("?add=x");
    EXPECT_EQ(statusOf(inline_), "HTTP/1.0 200 OK");
    EXPECT_EQ(inline_.find("<script>alert"), std::string::npos);
    EXPECT_NE(inline_.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos);
    // Numbers that name no reason, and a plain visit, show none.
    for (const char* q : {"", "?refused=99", "?refused=-1", "?refused=x", "?refused="}) {
        const std::string page = f.admin(q);
        EXPECT_EQ(statusOf(page), "HTTP/1.0 200 OK") << q;
        EXPECT_EQ(page.find("Not changed"), std::string::npos) << q;
    }
    // A command carried out redirects to the plain page.
    f.host.refusal.clear();
    EXPECT_NE(f.admin("?add=x").find("\r\nLocation: /admin.cgi\r\n"), std::string::npos);
}

// The settings section offers the keys the table marks for the web, each with its value, and
// shows no secret: no password, no user, and not the webhook address (its token).
TEST(AdminRoute, SettingsSectionOffersTheTablesWebKeysAndShowsNoSecret) {
    AdminFixture f;
    AppSettings s;
    s.TouchInterval = 17;
    s.Password = "log-secret";
    s.Username = "log-user";
    s.FtpPass = "ftp-secret";
    s.FtpServer = "ftp.example";
    s.WebAdminPass = "pw-in-settings";
    s.PHPurl = "http://script.example/in.php";
    s.TlsCaFile = "/etc/ca.pem";
    s.AlertWebhookUrl = "https://hooks.example/T0/B0/TOKEN123";
    f.host.setStationSettings(s);
    const std::string page = f.admin("");
    EXPECT_EQ(statusOf(page), "HTTP/1.0 200 OK");
    std::size_t offered = 0;
    for (const SettingKey& key : settingKeys()) {
        const bool has =
            page.find(std::string("name=setting value=") + key.name + ">") != std::string::npos;
        EXPECT_EQ(has, key.web != WebUse::None) << key.name;
        offered += key.web != WebUse::None;
        EXPECT_FALSE(key.secret && key.web != WebUse::None) << key.name;
    }
    EXPECT_GE(offered, 3u);
    EXPECT_NE(page.find("name=setting value=TouchInterval><input type=text name=value size=30 "
                        "value=\"17\">"),
              std::string::npos);
    EXPECT_NE(page.find("(set; not shown)"), std::string::npos);
    for (const char* secret : {"log-secret", "log-user", "ftp-secret", "ftp.example",
                               "pw-in-settings", "script.example", "/etc/ca.pem", "TOKEN123"}) {
        EXPECT_EQ(page.find(secret), std::string::npos) << secret;
    }
}

TEST(AdminRoute, PageAndLogView) {
    AdminFixture f;
    ServerEntry e = server("a.example:8000", "Online", "4", "10");
    e.description = "<b>Loud</b>";
    f.host.setServers({e});
    const std::string logPath = (f.dir.path / "today.txt").string();
    f.host.setLogPath(logPath);
    std::ofstream(logPath) << "10:00 - [CS: <x>] (this log file generated by ZNK)\r\n";

    const std::string page = f.admin("");
    EXPECT_EQ(statusOf(page), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find("value=\"a.example:8000\""), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;Loud&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("View Current Log"), std::string::npos);
    EXPECT_EQ(page.find("web password is set"), std::string::npos);
    EXPECT_EQ(f.server.counters().get(WebCounter::Admin), 1);

    const std::string log = f.admin("?viewlog");
    EXPECT_EQ(statusOf(log), "HTTP/1.0 200 OK");
    EXPECT_NE(log.find("<pre>\n10:00 - [CS: &lt;x&gt;]\n<br>"), std::string::npos);
    EXPECT_EQ(f.server.counters().get(WebCounter::ViewLog), 1);

    // Under the well-known password the page still shows, and says why changes are refused.
    f.setPassword(std::string(kBuiltInWebPassword));
    const std::string refused = get(
        f.server.boundPort(), "/admin.cgi",
        "Authorization: Basic " + base64Bytes("op:" + std::string(kBuiltInWebPassword)) + "\r\n");
    EXPECT_EQ(statusOf(refused), "HTTP/1.0 200 OK");
    EXPECT_NE(refused.find("web password is set"), std::string::npos);
}

// Thousands of servers make a page of megabytes, made while it is sent: its bytes and its length
// are those of the whole page, for each snapshot in turn.
TEST(AdminRoute, LargeListIsSentWholeAndExactForEachSnapshot) {
    AdminFixture f;
    std::vector<ServerEntry> list;
    for (int i = 0; i < 4000; ++i) {
        ServerEntry e = server("radio" + std::to_string(i) + ".example:8000", "Online",
                               std::to_string(i % 97), "100");
        e.serverType = "SHOUTcast";
        e.description = "Radio <" + std::to_string(i) + "> & friends, all day long";
        list.push_back(std::move(e));
    }
    for (int round = 0; round < 3; ++round) {
        f.host.setServers(list, round);
        const SnapshotPtr snap = f.host.snapshot();
        const std::string expected = normalPage(
            "Admin - Zarnik", adminPageContent(snap->servers, snap->sums, round, false, "") +
                                  adminSettingsContent(f.host.stationSettings()));
        for (int twice = 0; twice < 2; ++twice) {
            const std::string reply = f.admin("");
            const std::string body = bodyOf(reply);
            EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK");
            EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"),
                      std::string::npos)
                << round;
            EXPECT_TRUE(body == expected)
                << round << ": " << body.size() << " bytes, " << expected.size() << " expected";
        }
        // Twice on one kept-alive connection: the first reply ends where its length says.
        Client c(f.server.boundPort());
        const std::string request =
            std::string("GET /admin.cgi HTTP/1.0\r\n") + kAuth + "Connection: Keep-Alive\r\n\r\n";
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(c.send(request));
            const std::string reply = c.readReply(20000);
            EXPECT_TRUE(bodyOf(reply) == expected) << round << ": " << reply.size();
        }
        // The next snapshot: one row fewer, another one longer.
        list.pop_back();
        list[1].currentSong = std::string(500, 's');
    }
}

}  // namespace
}  // namespace zarnik::test
