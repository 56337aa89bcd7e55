// The ts form, the script address, and the script post's replies against a scripted peer.
#include <gtest/gtest.h>

#include <chrono>

#include "model/text.h"
#include "monitor/log_service.h"
#include "monitor/script_service.h"
#include "monitor/ts_form.h"
#include "support/loopback_server.h"

namespace zarnik {
namespace {

using test::LoopbackServer;
using test::Reply;

TsForm sampleForm() {
    TsForm f;
    f.user = "me";
    f.pass = "pw";
    f.song = "Tom & Jerry + Friends 100%";
    f.local.tm_year = 2026 - 1900;
    f.local.tm_mon = 2;  // March
    f.local.tm_mday = 2;
    f.local.tm_hour = 9;
    f.local.tm_min = 5;
    f.local.tm_sec = 3;
    f.listeners = 12;
    f.maxListeners = 250;
    f.lastName = "ti";
    f.lastValue = 30;
    return f;
}

TEST(TsForm, FieldsInOrderEveryValueFormEncoded) {
    TsForm f = sampleForm();
    f.user = "me & you";
    f.pass = "a&b=c+d%";
    EXPECT_EQ(buildTsForm(f),
              "user=me+%26+you&pass=a%26b%3Dc%2Bd%25&cmd=ts&tit=Tom+%26+Jerry+%2B+Friends+100%25"
              "&hr=09&mt=05&sd=03&mh=03&dy=02&yr=2026&l=12&ml=250&ti=30");
}

TEST(TsForm, FormEncoding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Plain-Text_1.0*", "Plain-Text_1.0*"},
        {"a b", "a+b"},
        {"128&ml=1", "128%26ml%3D1"},
        {"50% + tax", "50%25+%2B+tax"},
        {"[x]/y?z#", "%5Bx%5D%2Fy%3Fz%23"},
        {"\r\n\t", "%0D%0A%09"},
        {"caf\xE9 \xC3\xA9", "caf%E9+%C3%A9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formEncode(in), out) << in;
}

TEST(TsForm, DetailBlocksStopAtTheRowLimit) {
    std::vector<DetailRow> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({"h" + std::to_string(i) + ":8000", "SHOUTcast", "12", "100", "128",
                        "Online", "R&B", "A & B"});
    std::string body;
    appendDetailBlocks(body, rows, kScriptDetailRows);
    EXPECT_EQ(body.rfind("&server[0][0]=h0%3A8000&server[0][1]=SHOUTcast&server[0][2]=12"
                         "&server[0][3]=100&server[0][4]=128&server[0][5]=Online"
                         "&server[0][6]=R%26B&server[0][7]=A+%26+B&server[1][0]=h1%3A8000",
                         0),
              0u);
    EXPECT_NE(body.find("&server[30][7]="), std::string::npos);
    EXPECT_EQ(body.find("&server[31]"), std::string::npos);

    LogReport report;
    report.form = sampleForm();
    report.form.user.clear();
    report.form.pass.clear();
    report.form.lastName = "rle";
    report.form.lastValue = 1;
    report.rows = rows;
    const std::string logBody = logServiceBody(report);
    EXPECT_EQ(logBody.rfind("user=&pass=&cmd=ts&tit=", 0), 0u);
    EXPECT_NE(logBody.find("&ml=250&rle=1&server[0][0]="), std::string::npos);
    EXPECT_NE(logBody.find("&server[19][7]="), std::string::npos);
    EXPECT_EQ(logBody.find("&server[20]"), std::string::npos);
}

TEST(TsForm, RequestText) {
    EXPECT_EQ(buildPostRequest("dir/post.php", "example.com", "cmd=ts"),
              "POST /dir/post.php HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible; Zarnik/v1.1.1)"
              "\r\nHost: example.com\r\nCache-Control: no-cache\r\nContent-Type: "
              "application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\ncmd=ts");
}

TEST(ServiceUrl, ScriptAddressCutIntoSchemeHostPortAndPath) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* path;
        bool userInfo = false;
    } cases[] = {
        {"http://example.com/dir/post.php", false, "example.com", 80, "dir/post.php"},
        {"http://example.com:8080/post.php", false, "example.com", 8080, "post.php"},
        // A port and no path posts to "/" on that port; a bare host to "/" on port 80.
        {"http://example.com:8080", false, "example.com", 8080, ""},
        {"http://example.com", false, "example.com", 80, ""},
        {"http://example.com:/x", false, "example.com", 0, "x"},
        // A colon in the path is no port.
        {"http://example.com/a:b/c.php", false, "example.com", 80, "a:b/c.php"},
        {"https://example.com/in.php", true, "example.com", 443, "in.php"},
        {"HTTPS://example.com:8443/in.php", true, "example.com", 8443, "in.php"},
        // The host after a user name and password, which the post refuses.
        {"http://joe:se:cret@example.com:81/p", false, "example.com", 81, "p", true},
        {"example.com/post.php", false, "", 80, ""},
        {"ftp://example.com/post.php", false, "", 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ServiceUrl u = cutScriptUrl(c.url);
        EXPECT_EQ(u.tls, c.tls);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.userInfo, c.userInfo);
    }
    // Shown by its origin: no password, and no path or query that may carry a key.
    for (const auto& [url, shown] : std::vector<std::pair<const char*, const char*>>{
             {"http://joe:secret@example.com/p.php", "http://example.com"},
             {"http://example.com/a@b", "http://example.com"},
             {"https://example.com:8443/in.php?key=k3y#x", "https://example.com:8443"},
             {"http://example.com?key=k3y", "http://example.com"},
             {"log.example.com:81/tch.php", "log.example.com:81"},
         })
        EXPECT_EQ(urlOrigin(url), shown) << url;
}

TEST(ServiceUrl, LogServiceHost) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
    } cases[] = {
        {"log.example", false, "log.example", 80},
        {"127.0.0.1:8123", false, "127.0.0.1", 8123},
        {"http://log.example/", false, "log.example", 80},
        {"https://log.example", true, "log.example", 443},
        {"https://127.0.0.1:8443", true, "127.0.0.1", 8443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ServiceUrl u = cutLogServiceHost(c.text);
        EXPECT_EQ(u.tls, c.tls);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(logServiceHostProblem(c.text), nullptr);
    }
}

// A script post against a scripted peer; records the status words and status lines.
struct ScriptRun {
    std::vector<std::string> words, lines;
    int errors = 0;
    bool markerMissing = false;

    ServiceHooks hooks() {
        ServiceHooks h;
        h.status = [this](const std::string& w) { words.push_back(w); };
        h.statusLine = [this](const std::string& l) { lines.push_back(l); };
        h.serviceError = [this] { ++errors; };
        return h;
    }
    void post(const std::string& url, int waitSeconds = 5) {
        ScriptPost p;
        p.url = url;
        p.form = sampleForm();
        p.markerMissing = markerMissing;
        p.waitSeconds = waitSeconds;
        words.clear();
        lines.clear();
        errors = 0;
        markerMissing = postToScript(p, hooks());
    }
};

TEST(ScriptPost, RepliesGiveTheirWords) {
    const std::string ok = std::string("HTTP/1.0 200 OK\r\n\r\n") + kScriptMarker + "\nOK\n";
    const std::string bad =
        std::string("HTTP/1.0 200 OK\r\n\r\n") + kScriptMarker + "\nBADPASSWORD";
    struct Case {
        std::string reply;
        std::string word;
        bool markerMissing;
        bool passwordLine;
    } cases[] = {
        {ok, "Script Updated", false, false},
        {bad, "Bad Password", false, true},
        {"HTTP/1.0 404 Not Found\r\n\r\nBADPASSWORD", "", true, true},
        {"x", "No Data Returned?", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        LoopbackServer server(Reply::send(c.reply));
        // The words name the script by its origin: its path and query may carry a key.
        const std::string origin = "http://127.0.0.1:" + server.portText();
        const std::string url = origin + "/post.php?key=k3y";
        ScriptRun run;
        run.post(url);
        const std::string word = c.word.empty() ? origin + " Returned Malformed Header" : c.word;
        ASSERT_FALSE(run.words.empty());
        EXPECT_EQ(run.words.front(), "Contacting Script");
        EXPECT_EQ(run.words.back(), word);
        EXPECT_EQ(run.markerMissing, c.markerMissing);
        EXPECT_EQ(run.errors, 0);
        EXPECT_EQ(!run.lines.empty() && run.lines.back() == "The script at " + origin +
                                                                " has returned a password error!",
                  c.passwordLine);
    }
}

TEST(ScriptPost, NetworkFailuresAreServiceErrors) {
    ScriptRun run;
    run.post("http://");
    EXPECT_EQ(run.words, std::vector<std::string>{"Disabled"});

    run.post("http://no-such-host.invalid/x.php");
    EXPECT_EQ(run.words.back(), "Couldn't Resolve no-such-host.invalid");
    EXPECT_EQ(run.errors, 1);

    int freePort;
    {
        LoopbackServer gone(Reply::close());
        freePort = gone.port();
    }
    run.post("http://127.0.0.1:" + std::to_string(freePort) + "/x.php");
    EXPECT_EQ(run.words.back(), "Connection Failed");
    EXPECT_EQ(run.errors, 1);

    // Addresses that cannot be posted to name themselves, never with a password.
    for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
             {"https://no-such-host.invalid/x.php", "Couldn't Resolve no-such-host.invalid"},
             {"ftp://127.0.0.1/x.php?key=k3y", "Invalid Script URL: ftp://127.0.0.1"},
             {"http://dj:s3cret@127.0.0.1:1/x.php", "Invalid Script URL: http://127.0.0.1:1"},
         }) {
        run.post(url);
        EXPECT_EQ(run.words.back(), shown);
        EXPECT_EQ(run.errors, 1);
    }
    // An https address whose server does not speak TLS.
    {
        LoopbackServer plain(Reply::send("HTTP/1.0 200 OK\r\n\r\nplain text, no TLS\n"));
        run.post("https://127.0.0.1:" + plain.portText() + "/x.php");
        EXPECT_EQ(run.words.back().rfind("Secure Connection Failed (", 0), 0u) << run.words.back();
        EXPECT_EQ(run.errors, 1);
    }

    // Silent, answering but never closing, and sending without end: all bounded by the wait.
    for (Reply reply : {Reply::silent(), Reply::hold("HTTP/1.0 200 OK\r\n\r\nstill going"),
                        Reply::stream("HTTP/1.0 200 OK\r\n\r\n", std::string(4096, 'x'))}) {
        LoopbackServer server(reply);
        const auto t0 = std::chrono::steady_clock::now();
        run.post("http://127.0.0.1:" + server.portText() + "/x.php", 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
        EXPECT_EQ(run.words.back(), "Connection Timed Out");
        EXPECT_EQ(run.errors, 1);
    }
}

TEST(ScriptPost, AReplyWithoutTheMarkerMakesTheNextPostBare) {
    bool withMarker = false;
    LoopbackServer server([&](const std::string&) {
        return Reply::send(std::string("HTTP/1.0 200 OK\r\n\r\n") +
                           (withMarker ? kScriptMarker : "hello"));
    });
    const std::string url = "http://127.0.0.1:" + server.portText();
    ScriptRun run;
    run.post(url);
    run.post(url);
    withMarker = true;
    run.post(url);
    run.post(url);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].rfind("POST / HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("\r\n\r\nuser=me&pass=pw&cmd=ts&tit="), std::string::npos);
    for (int i : {1, 2}) {
        EXPECT_NE(requests[i].find("Content-Length: 6\r\n\r\ncmd=ts"), std::string::npos);
        EXPECT_EQ(requests[i].size(), requests[i].find("\r\n\r\n") + 4 + 6);
    }
    EXPECT_NE(requests[3].find("\r\n\r\nuser=me&"), std::string::npos);
    EXPECT_EQ(run.words.back(), "Script Updated");
}

}  // namespace
}  // namespace zarnik
