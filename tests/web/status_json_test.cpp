// "/status.json": the same figures as "/znk.xml" and "/metrics" from one snapshot, valid UTF-8
// JSON whatever the servers sent, the password rule of every page, and the cross-origin headers
// and preflight that let another site's page read it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "model/sums.h"
#include "model/text.h"
#include "support/status_documents.h"
#include "web/status_json.h"
#include "web/status_pages.h"
#include "web/xml_document.h"
#include "web_fixture.h"
#include "zarnik_version.h"

namespace zarnik {
namespace {

using test::bodyOf;
using test::get;
using test::server;
using test::statusOf;
using test::WebFixture;

// Server a holds markup specials and valid UTF-8. Server b holds Latin-1 bytes, a cut UTF-8
// sequence, control bytes and a terminal escape, and its listener text "7 (peak 9)" is reported as
// 7. Server c is offline with no figures.
std::vector<ServerEntry> awkwardServers() {
    ServerEntry a = server("radio.example:8000", "Online", "12", "100");
    a.serverType = "SHOUTcast";
    a.bitrate = Figure::read("128");
    a.description = "Tom & Jerry's \"Radio\" <live>";
    a.currentSong = "Tom & Jerry \xe2\x80\x93 caf\xc3\xa9 \"100%\"";
    ServerEntry b = server("b.example:9000", "Online", "7 (peak 9)", "50");
    b.serverType = "Icecast2";
    b.bitrate = Figure::read("64");
    b.currentSong = std::string("caf\xe9 \xe2\x82 bell\x07\x01 end\x7f");  // Latin-1, cut UTF-8
    b.lastError = "</last_error>\x1b[2J";
    ServerEntry c = server("c.example:7000", "Offline");
    c.serverType = "Icecast2";
    c.lastError = "Connection refused";
    return {a, b, c};
}

TEST(StatusJson, SameFiguresAsTheXmlDocumentAndTheMetricsFromOneSnapshot) {
    WebFixture web;
    // The last two arguments are the default server index and the touch interval. Index 1 picks
    // server b, whose song becomes default_song, and the JSON reports 45 as touch_interval.
    web.host.setServers(awkwardServers(), 1, 45);
    SongHistory h;
    // After three updates the JSON history has two entries, newest first, and "now" is not among
    // them. The 0x02 in the second title is dropped.
    h.update("first \"one\" & <two>", 1700000001);
    h.update(std::string("caf\xe9\x02"), 1700000002);
    h.update("now", 1700000003);
    web.host.setHistory(h);
    // These totals equal the rows' own sums, 12 + 7 listeners and 100 + 50 capacity, so all three
    // documents can agree on them.
    ListTotals t;  // as the check cycle that read these rows left them
    t.totalListeners = 19;
    t.totalMaxListeners = 150;
    web.host.setFigures(t, 33);

    const std::string jsonReply = get(web.port(), "/status.json");
    ASSERT_EQ(statusOf(jsonReply), "HTTP/1.0 200 OK");
    EXPECT_NE(jsonReply.find("\r\nContent-Type: application/json; charset=utf-8\r\n"),
              std::string::npos);
    // Strict parsing: invalid UTF-8 or a bad escape would throw here.
    const nlohmann::json doc = nlohmann::json::parse(bodyOf(jsonReply));
    const std::string xml = bodyOf(get(web.port(), "/znk.xml"));
    const std::string metrics = bodyOf(get(web.port(), "/metrics"));

    test::expectSameFigures(doc, xml, metrics);
    EXPECT_EQ(doc["version"], ZARNIK_VERSION);
    EXPECT_EQ(doc["listeners"], 19);
    EXPECT_EQ(doc["capacity"], 150);
    EXPECT_EQ(doc["peak_listeners"], 33);
    EXPECT_EQ(doc["touch_interval"], 45);
    // Server b's song, converted: each byte that is not valid UTF-8 is read as Latin-1, so 0xE9
    // gives "é" and the cut 0xE2 0x82 gives two characters. The bell and 0x01 are dropped, while
    // 0x7F stays.
    EXPECT_EQ(doc["default_song"], "caf\xc3\xa9 \xc3\xa2\xc2\x82 bell end\x7f");
    ASSERT_EQ(doc["servers"].size(), 3u);
    EXPECT_EQ(doc["servers"][0]["description"], "Tom & Jerry's \"Radio\" <live>");
    EXPECT_EQ(doc["servers"][0]["song"], "Tom & Jerry \xe2\x80\x93 caf\xc3\xa9 \"100%\"");
    EXPECT_EQ(doc["servers"][1]["listeners"], 7);
    // The markup stays as plain text, since JSON does not escape it. The ESC byte is dropped, but
    // the "[2J" after it stays.
    EXPECT_EQ(doc["servers"][1]["last_error"], "</last_error>[2J");
    // The offline server has no listener text and is reported as 0.
    EXPECT_EQ(doc["servers"][2]["listeners"], 0);

    ASSERT_EQ(doc["history"].size(), 2u);
    EXPECT_EQ(doc["history"][0]["title"], "caf\xc3\xa9");
    EXPECT_EQ(doc["history"][1]["title"], "first \"one\" & <two>");
    // What only the operator or the XML's readers get stays out.
    for (const char* member : {"visitors", "webstats", "system_time"})
        EXPECT_FALSE(doc.contains(member)) << member;
}

TEST(StatusJson, ValidForAnyBytesAndFollowsTheSnapshot) {
    WebFixture web;
    // Every byte value in every text field: the document still parses strictly.
    std::string bytes;
    // Each byte value from 0 to 255 appears once, so every control, ASCII and high byte reaches
    // every text field.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    ServerEntry e = server("any:1", bytes, bytes, bytes);
    e.description = e.currentSong = e.lastError = e.serverType = bytes;
    // Even the bitrate is read from these bytes, so Figure::read gets text that holds no number.
    e.bitrate = Figure::read(bytes);
    web.host.setServers({e});
    const std::string first = bodyOf(get(web.port(), "/status.json"));
    const nlohmann::json doc = nlohmann::json::parse(first);
    // The expected song is the bytes with control characters removed and then converted by
    // utf8Text. treeStatusJson applies the same two steps to each text.
    EXPECT_EQ(doc["servers"][0]["song"].get<std::string>(), utf8Text(withoutControls(bytes)));
    // The same snapshot gives the same bytes; a new one gives its own figures.
    EXPECT_EQ(bodyOf(get(web.port(), "/status.json")), first);
    web.host.setServers({server("any:1", "Online", "5", "10")});
    // After new servers are set, the next reply's total of 5 comes from the new entry alone.
    EXPECT_EQ(nlohmann::json::parse(bodyOf(get(web.port(), "/status.json")))["listeners"], 5);
}

// The document as it was first written, through a document tree: the direct writer must give
// the same bytes.
std::string treeStatusJson(const StationSnapshot& snap) {
    using Json = nlohmann::ordered_json;
    // Control bytes are removed before the conversion to UTF-8, so a control byte cannot reappear
    // after conversion.
    const auto text = [](std::string_view bytes) { return utf8Text(withoutControls(bytes)); };
    // The listener totals and the default song come from xmlTotals, the same function the XML
    // document uses, so the two documents derive them in one way.
    const XmlTotals totals =
        xmlTotals(snap.servers, snap.sums, snap.defaultServer, snap.touchInterval);
    // ordered_json keeps members in the order they are added, so the dumped order follows these
    // assignments, and the direct writer must match it byte for byte.
    Json doc = Json::object();
    doc["version"] = ZARNIK_VERSION;
    doc["listeners"] = totals.totalListeners;
    doc["capacity"] = totals.totalMaxListeners;
    doc["peak_listeners"] = snap.sums.peak;
    doc["default_song"] = text(totals.defaultSong);
    doc["touch_interval"] = snap.touchInterval;
    Json servers = Json::array();
    // listedCount decides how many entries are written, and entries past it never appear.
    for (std::size_t i = 0; i < listedCount(snap.servers); ++i) {
        const ServerEntry& e = snap.servers[i];
        servers.push_back({
            {"address", text(e.address)},
            {"description", text(e.description)},
            {"song", text(e.currentSong)},
            {"status", text(e.status)},
            {"listeners", e.listeners.value()},
            {"capacity", e.maxListeners.value()},
            {"bitrate", e.bitrate.value()},
            {"kind", text(e.serverType)},
            {"last_error", text(e.lastError)},
        });
    }
    doc["servers"] = std::move(servers);
    Json history = Json::array();
    // Slot 0 is never written, and the first empty title ends the loop, so every slot after it is
    // left out.
    for (int i = 1; i < SongHistory::kSlots; ++i) {
        const SongHistory::Slot& s = snap.history.slot(i);
        if (s.title.empty()) break;
        history.push_back({{"title", text(s.title)}, {"time_played", s.firstSeen}});
    }
    doc["history"] = std::move(history);
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(StatusJson, WrittenDirectlyAsTheTreeWroteIt) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    ServerEntry any = server(bytes, bytes, bytes, bytes);
    any.description = any.currentSong = any.lastError = any.serverType = bytes;
    any.bitrate = Figure::read(bytes);
    // A listener count too large for any integer type, a capacity with a leading zero and a
    // non-numeric bitrate test number reading in both writers.
    ServerEntry huge = server("huge:1", "Online", "99999999999999999999999", "0012");
    huge.bitrate = Figure::read("n/a");
    SongHistory oddHistory;
    // A negative time, INT32_MAX, and a title with a quote, a backslash, a NUL, 0xFF and control
    // bytes test how both writers write numbers and escape strings.
    oddHistory.update(bytes, -5);
    oddHistory.update(std::string("\"\\\0\xff\x1f\x7f", 6), INT32_MAX);
    oddHistory.update("", 0);  // an empty title ends the history
    oddHistory.update("now", 1);
    SongHistory full;
    for (int i = 0; i < 30; ++i) full.update("song " + std::to_string(i), 1700000000 + i);
    struct Case {
        const char* name;
        std::vector<ServerEntry> servers;
        SongHistory history;
        int defaultServer;
        int touchInterval;
    };
    // The cases cover an empty snapshot, an empty entry between two others, a default index past
    // the end of the list, and touch intervals of -1 and INT32_MAX.
    const Case cases[] = {
        {"nothing", {}, {}, 0, 0},
        {"awkward texts", awkwardServers(), full, 1, 45},
        {"every byte", {any, huge}, oddHistory, 0, -1},
        {"ends at an empty address", {huge, ServerEntry{}, any}, {}, 2, 30},
        {"default past the end", {huge}, oddHistory, 7, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationSnapshot snap;
        snap.setServers(c.servers);
        // The second argument to sumListed depends on the touch interval: INT64_MAX when it is
        // negative, otherwise 3. This makes the every-byte case build its sums differently from
        // the others.
        snap.sums = sumListed(snap.servers, c.touchInterval < 0 ? INT64_MAX : 3);
        snap.history = c.history;
        snap.defaultServer = c.defaultServer;
        snap.touchInterval = c.touchInterval;
        const std::string direct = statusJson(snap);
        // The direct writer must give the tree's bytes exactly, and accept() checks that the
        // result is valid JSON without throwing.
        EXPECT_EQ(direct, treeStatusJson(snap));
        EXPECT_TRUE(nlohmann::json::accept(direct));
    }
}

// With authorizeAll off the document is public. With it on, a missing header or a wrong password
// gets 401, and only the configured pair gets 200.
TEST(StatusJson, PasswordRuleOfEveryPage) {
    WebFixture web;
    web.host.setServers({server("a:1", "Online", "3", "10")});
    const std::string good = "Authorization: Basic " + *base64("dj:secret-pass") + "\r\n";
    const std::string bad = "Authorization: Basic " + *base64("dj:wrong-pass") + "\r\n";
    struct Case {
        bool authorizeAll;
        std::string headers;
        const char* status;
    };
    const Case cases[] = {
        {false, "", "HTTP/1.0 200 OK"},
        {true, "", "HTTP/1.0 401 Authorization Required"},
        {true, bad, "HTTP/1.0 401 Authorization Required"},
        {true, good, "HTTP/1.0 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.authorizeAll ? "all" : "open") + " " + c.headers);
        WebSettings s;
        s.authorizeAll = c.authorizeAll;
        s.adminUser = "dj";
        s.adminPassword = "secret-pass";
        web.host.setSettings(s);
        const std::string reply = get(web.port(), "/status.json", c.headers);
        EXPECT_EQ(statusOf(reply), c.status);
        // "\"listeners\":3" must appear exactly when the reply is 200. This shows that a 401
        // carries none of the figures, and the match depends on the compact form having no blank
        // after the colon.
        EXPECT_EQ(reply.find("\"listeners\":3") != std::string::npos,
                  std::string(c.status).ends_with("200 OK"));
    }
}

// The line must sit between two CR LFs inside the head, so a header whose value only starts with
// the wanted text does not match.
bool hasHeader(const std::string& reply, const std::string& line) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Each origin setting is tried with both authorizeAll values on one server, and the settings are
// replaced at the start of each round.
TEST(StatusJson, CrossOriginHeaderAndPreflight) {
    WebFixture web;
    web.host.setServers({server("a:1", "Online", "3", "10")});
    const std::string preflight =
        "OPTIONS /status.json HTTP/1.1\r\nHost: x\r\nOrigin: https://radio.example.org\r\n"
        "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: authorization\r\n"
        "\r\n";
    // An empty origin turns the cross-origin headers off. "*" and a named origin are each written
    // back as they are in Access-Control-Allow-Origin.
    for (const std::string origin : {"", "*", "https://radio.example.org"}) {
        for (const bool authorizeAll : {false, true}) {
            SCOPED_TRACE("'" + origin + "'" + (authorizeAll ? " all" : " open"));
            WebSettings s;
            s.authorizeAll = authorizeAll;
            s.adminUser = "dj";
            s.adminPassword = "secret-pass";
            s.corsOrigin = origin;
            web.host.setSettings(s);
            const std::string allow = "Access-Control-Allow-Origin: " + origin;
            const std::string credentials =
                "Authorization: Basic " + *base64("dj:secret-pass") + "\r\n";
            // The public documents carry it (the 401 too, so the page can tell why it failed).
            for (const char* path : {"/status.json", "/znk.xml"}) {
                // Both documents carry the header with and without credentials, so with
                // authorizeAll set the 401 reply carries it too.
                EXPECT_EQ(hasHeader(get(web.port(), path, credentials), allow), !origin.empty())
                    << path;
                EXPECT_EQ(hasHeader(get(web.port(), path), allow), !origin.empty()) << path;
            }
            // Nothing else does, the administration page least of all.
            for (const char* path : {"/admin.cgi", "/index.html", "/metrics", "/nothing"})
                EXPECT_EQ(get(web.port(), path, credentials).find("Access-Control"),
                          std::string::npos)
                    << path;

            // The preflight carries no password and is answered all the same, when allowed.
            const std::string answer = test::fetchRaw(web.port(), preflight);
            // With no origin set, OPTIONS is handled like any other unsupported method. The
            // password check comes first, so it is 401 when everything needs one and 501
            // otherwise.
            if (origin.empty()) {
                EXPECT_EQ(statusOf(answer), authorizeAll ? "HTTP/1.0 401 Authorization Required"
                                                         : "HTTP/1.0 501 Not Implemented");
                EXPECT_EQ(answer.find("Access-Control"), std::string::npos);
            } else {
                // With an origin set, the preflight gets 204 with an empty body and Content-Length
                // 0. It allows GET and the Authorization header, and lets the browser cache that
                // for 600 seconds.
                EXPECT_EQ(statusOf(answer), "HTTP/1.0 204 No Content");
                EXPECT_TRUE(hasHeader(answer, allow));
                EXPECT_TRUE(hasHeader(answer, "Access-Control-Allow-Methods: GET"));
                EXPECT_TRUE(hasHeader(answer, "Access-Control-Allow-Headers: Authorization"));
                EXPECT_TRUE(hasHeader(answer, "Access-Control-Max-Age: 600"));
                EXPECT_TRUE(hasHeader(answer, "Content-Length: 0"));
                EXPECT_EQ(bodyOf(answer), "");
            }
            // OPTIONS anywhere else keeps its answer.
            const std::string elsewhere =
                test::fetchRaw(web.port(), "OPTIONS /admin.cgi HTTP/1.0\r\n\r\n");
            // OPTIONS on any other path gets the same 401 or 501 and no cross-origin header,
            // whatever the origin setting.
            EXPECT_EQ(statusOf(elsewhere), authorizeAll ? "HTTP/1.0 401 Authorization Required"
                                                        : "HTTP/1.0 501 Not Implemented");
            EXPECT_EQ(elsewhere.find("Access-Control"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zarnik
