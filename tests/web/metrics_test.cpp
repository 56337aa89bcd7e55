// The metrics page: label escaping, the samples a scraper reads, and the page through the
// password gate like every other page.
#include <gtest/gtest.h>

#include <string>

#include "web/metrics_page.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

using test::bodyOf;
using test::get;
using test::server;
using test::statusOf;
using test::WebFixture;

// Prepending "\n" lets the first line match, and the required trailing "\n" makes this a
// whole-line match, so "zarnik_listeners 12" does not match "zarnik_listeners 120"; a last line
// with no newline after it never matches.
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The expected values show quote, backslash and newline getting backslash escapes, while the other
// control bytes (tab, carriage return, escape, delete) each become one space.
TEST(Metrics, LabelValuesAreEscapedAndValidUtf8) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain:8000", "plain:8000"},
        {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
        {"tab\there\r\x1b[2J\x7f", "tab here  [2J "},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9"},                    // a Latin-1 byte becomes its character
        {"\xc3", "\xc3\x83"},                          // a sequence cut short
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // an encoded surrogate is no character
    };
    // Streaming the raw input names the failing case.
    for (const Case& c : cases) EXPECT_EQ(metricsLabelValue(c.in), c.out) << c.in;
}

// Builds one snapshot by hand and checks, line by line, the text a scraper reads: per-server
// gauges labelled by address and kind, the station totals, the cycle counter, the service states
// and the web request counters.
TEST(Metrics, ServersTotalsServicesAndCounters) {
    ServerEntry a = server("radio.example:8000", "Online", "12", "100");
    a.serverType = "SHOUTcast";
    a.bitrate = Figure::read("128");
    ServerEntry b = server("evil\"host\n:80", "Offline", "", "");
    b.serverType = "Odd\\Server";
    // The expected output counts two servers: neither this duplicate nor the default entry in the
    // list below adds a row.
    ServerEntry twice = a;  // a list read from an old file may name a server twice
    twice.listeners = Figure::read("99");
    StationSnapshot m;
    m.setServers({a, b, twice, ServerEntry{}});
    m.logging = true;
    // The totals are set directly, and the total lines are checked against these values, not
    // against a sum of the rows (the duplicate's 99 would change that sum).
    m.sums.listeners = 12;
    m.sums.capacity = 100;
    m.sums.peak = 40;
    m.totals.touchCount = 7;
    m.totals.currentBandwidth = 1689.6;
    m.lastCycleSeconds = 0.25;
    // Only the second and third words are checked, as services "script" and "log"; an empty word
    // still gives a sample with status="".
    m.serviceWords = {"Enabled (0 users)", "Connection Failed", "", "Disabled"};
    // Zero-initialised, so every page counter is written; not_found must appear with 0 even though
    // only Index was counted.
    std::array<int, kWebCounterCount> counters{};
    counters[static_cast<std::size_t>(WebCounter::Index)] = 3;

    const std::string text = metricsText(m, counters);
    const std::string la = R"({address="radio.example:8000",kind="SHOUTcast"})";
    const std::string lb = R"({address="evil\"host\n:80",kind="Odd\\Server"})";
    for (const std::string& line : {
             std::string("# TYPE zarnik_server_listeners gauge"),
             "zarnik_server_listeners" + la + " 12",
             "zarnik_server_capacity" + la + " 100",
             "zarnik_server_bitrate_kbps" + la + " 128",
             "zarnik_server_online" + la + " 1",
             "zarnik_server_listeners" + lb + " 0",
             "zarnik_server_online" + lb + " 0",
             std::string("zarnik_servers 2"),
             std::string("zarnik_listeners 12"),
             std::string("zarnik_capacity 100"),
             std::string("zarnik_listeners_peak 40"),
             std::string("zarnik_bandwidth_kbps 1689.6"),
             std::string("# TYPE zarnik_cycles_total counter"),
             std::string("zarnik_cycles_total 7"),
             std::string("zarnik_last_cycle_duration_seconds 0.25"),
             std::string("zarnik_logging 1"),
             std::string(R"(zarnik_service_status{service="script",status="Connection Failed"} 1)"),
             std::string(R"(zarnik_service_status{service="log",status=""} 1)"),
             std::string("# TYPE zarnik_web_requests_total counter"),
             std::string(R"(zarnik_web_requests_total{page="index"} 3)"),
             std::string(R"(zarnik_web_requests_total{page="not_found"} 0)"),
         }) {
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    }
    // 99 is the duplicate's listener count, so finding it would mean a second row for one address.
    EXPECT_EQ(text.find(" 99\n"), std::string::npos) << "the second row of one server";
    // Before the first cycle there is no duration to give.
    m.lastCycleSeconds = -1;
    // Servers and logging are reset too, so the duration line is checked on a near-empty snapshot.
    m.setServers({});
    m.logging = false;
    // A negative duration means no cycle has run, and the sample is left out entirely rather than
    // written as -1.
    EXPECT_EQ(metricsText(m, counters).find("zarnik_last_cycle_duration_seconds"),
              std::string::npos);
}

// Goes through the fixture's real HTTP server, so status line, headers and the password gate are
// checked as a client sees them.
TEST(Metrics, PageAnswersLikeTheOtherPages) {
    WebFixture web;
    ServerEntry a = server("radio.example:8000", "Online", "5", "10");
    a.serverType = "Icecast2";
    web.host.setServers({a});
    get(web.port(), "/index.html");
    const std::string r = get(web.port(), "/metrics");
    EXPECT_EQ(statusOf(r), "HTTP/1.0 200 OK");
    // A scraper picks its parser from this text exposition format header.
    EXPECT_NE(r.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos)
        << r;
    const std::string body = bodyOf(r);
    EXPECT_TRUE(
        hasLine(body, R"(zarnik_server_listeners{address="radio.example:8000",kind="Icecast2"} 5)"))
        << body;
    EXPECT_TRUE(hasLine(body, R"(zarnik_web_requests_total{page="index"} 1)")) << body;

    WebSettings s;
    // With authorizeAll set, the metrics page sits behind the same password as the other pages.
    s.authorizeAll = true;
    s.adminPassword = "secret";
    web.host.setSettings(s);
    EXPECT_EQ(statusOf(get(web.port(), "/metrics")), "HTTP/1.0 401 Authorization Required");
    // Basic credentials with an empty user name and the admin password are accepted.
    EXPECT_EQ(statusOf(get(web.port(), "/metrics",
                           "Authorization: Basic " + base64Bytes(":secret") + "\r\n")),
              "HTTP/1.0 200 OK");
}

}  // namespace
}  // namespace zarnik
