#include <gtest/gtest.h>

#include "probe/address.h"
#include "probe/cell_text.h"
#include "probe/icecast_json.h"
#include "probe/status_documents.h"

namespace zarnik {
namespace {

TEST(ProbeAddress, SplitsHostPortAndPath) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"radio.example:8000", "radio.example", "8000", ""},
        {"10.0.0.1:8000/live", "10.0.0.1", "8000", "live"},
        {"10.0.0.1:8000/a/b;stream.mp3", "10.0.0.1", "8000", "a/b;stream.mp3"},
        {"noport", "", "", ""},
        {"noport/path", "", "", "path"},
        {"host:", "host", "", ""},
    };
    for (const Case& c : cases) {
        AddressParts p = splitAddress(c.text);
        EXPECT_EQ(p.host, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.path, c.path) << c.text;
    }
}

TEST(ProbeAddress, WebHostIsOnPort80UnlessTold) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"www.live365.com:80", "www.live365.com", "80"},
        {"127.0.0.1:8080", "127.0.0.1", "8080"},
        {"127.0.0.1", "127.0.0.1", "80"},
    };
    for (const Case& c : cases) {
        AddressParts p = webHostParts(c.text);
        EXPECT_EQ(p.host, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
    }
}

TEST(ProbeAddress, RedirectTargets) {
    struct Case {
        const char* location;
        const char* target;
    } cases[] = {
        {"http://10.0.0.2:8000/", "10.0.0.2:8000"},
        {"http://10.0.0.2:8000/live/", "10.0.0.2:8000/live/"},
        {"http://10.0.0.2:8000/live", "10.0.0.2:8000/live"},
        // An HTTPS target keeps its scheme, so the next request goes over TLS too.
        {"https://10.0.0.2:8000/", "https://10.0.0.2:8000"},
        {"https://10.0.0.2:8000/live", "https://10.0.0.2:8000/live"},
        {"https://", ""},
        {"ftp://10.0.0.2:8000/", ""},
        {"/relative/path", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(redirectTarget(c.location), c.target) << c.location;
}

TEST(ProbeAddress, OneOriginIsOneSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"radio:8000", "radio:8000/live", true},
        {"Radio.Example:8000/a", "radio.example:8000/b", true},  // host names in any case
        {"radio:8000", "radio:08000", true},                     // one port number
        {"https://radio/a", "https://radio:443/b", true},
        {"radio:8000", "radio:8001", false},
        {"radio:8000", "radio.example:8000", false},
        {"127.0.0.1:8000", "localhost:8000", false},  // names are compared, not addresses
        {"https://radio:8000", "radio:8000", false},
        {"radio:443", "https://radio", false},
        {"radio", "radio", false},  // no host: no origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(sameOrigin(splitAddress(c.a), splitAddress(c.b)), c.same);
        EXPECT_EQ(sameOrigin(splitAddress(c.b), splitAddress(c.a)), c.same);
    }
}

TEST(ProbeAddress, HttpsAddressesKeepTheirScheme) {
    struct Case {
        const char* address;
        const char* host;
        const char* port;
        const char* path;
        bool tls;
    } cases[] = {
        {"radio:8000/live", "radio", "8000", "live", false},
        {"https://radio:8443/live", "radio", "8443", "live", true},
        {"https://radio/live", "radio", "443", "live", true},
        {"https://radio", "radio", "443", "", true},
        {"https://radio:8443", "radio", "8443", "", true},
    };
    for (const Case& c : cases) {
        const AddressParts p = splitAddress(c.address);
        EXPECT_EQ(p.host, c.host) << c.address;
        EXPECT_EQ(p.port, c.port) << c.address;
        EXPECT_EQ(p.path, c.path) << c.address;
        EXPECT_EQ(p.tls, c.tls) << c.address;
    }
}

TEST(ProbeValues, SongBitrateAndPeak) {
    EXPECT_EQ(songText("Artist", "Title"), "Artist - Title");
    EXPECT_EQ(songText("", "Title"), "Title");
    EXPECT_EQ(songText("Artist", ""), "Artist");
    EXPECT_EQ(songText("", ""), "");

    EXPECT_EQ(bitrateCell("128"), "128 kbps");
    EXPECT_EQ(bitrateCell("Quality 5.00"), "Quality 5.00");
    EXPECT_EQ(bitrateCell(""), " kbps");

    struct Peak {
        const char* stored;
        long long listeners;
        const char* result;
    } peaks[] = {
        {"", 0, "0"},                            // fresh entry
        {"10", 4, "10"},                         // below the peak: kept as it stands
        {"10", 10, "10"},                        // equal: rewritten from the count
        {"10", 12, "12"},                        // a new peak
        {"7 max", 3, "7 max"}, {"n/a", 2, "2"},  // no leading digit counts as 0
    };
    for (const Peak& p : peaks) {
        EXPECT_EQ(peakListeners(Figure::read(p.stored), p.listeners).text(), p.result)
            << p.stored << " " << p.listeners;
    }
}

const char* kShoutcastUp =
    "ICY 200 OK\r\ncontent-type:text/html\r\n\r\n<html><body>"
    "<font class=default>Server Status: </font></td><td><font class=default><b>Server is "
    "currently up and public.</b></td></tr>"
    "<tr><td width=100 nowrap><font class=default>Stream Status: </font></td><td><font "
    "class=default><b>Stream is up at 128 kbps with <B>12 of 100 listeners (1 unique)</b></td>"
    "<tr><td><font class=default>Stream Title: </font></td><td><font class=default><b>Radio "
    "Zed</b></td></tr>"
    "<tr><td><font class=default>Current Song: </font></td><td><font class=default><b>Band - "
    "Tune</b></td></tr></body></html>";

TEST(ShoutcastPage, StreamLineGivesTheFigures) {
    ShoutcastPage p = readShoutcastPage(kShoutcastUp);
    EXPECT_EQ(p.state, ShoutcastPage::State::Up);
    EXPECT_EQ(p.listeners.text(), "12");
    EXPECT_EQ(p.maxListeners.text(), "100");
    EXPECT_EQ(p.bitrate.text(), "128");
    EXPECT_EQ(p.description, "Radio Zed");
    EXPECT_EQ(p.song, "Band - Tune");
}

TEST(ShoutcastPage, CapacityIsTheTextAfterTheFirstOfAnywhere) {
    // An earlier " of " (here in the title) decides what the capacity reads, not the stream line.
    std::string page = kShoutcastUp;
    std::string early = "<title>Best of 80s listeners (live)</title>";
    page.insert(page.find("<body>"), early);
    ShoutcastPage p = readShoutcastPage(page);
    EXPECT_EQ(p.maxListeners.text(), "80s");
    EXPECT_EQ(p.listeners.text(), "12");

    // The capacity runs from that " of " to the stream line's " listeners (".
    page = kShoutcastUp;
    page.insert(page.find("<body>"), "<title>Out of Africa</title>");
    std::string max = readShoutcastPage(page).maxListeners.text();
    EXPECT_EQ(max.rfind("Africa</title>", 0), 0u) << max;
    EXPECT_EQ(max.substr(max.size() - 9), "12 of 100") << max;
}

TEST(ShoutcastPage, NoSourceAndRefusedVersion) {
    EXPECT_EQ(readShoutcastPage("ICY 200 OK\r\n\r\n<b>Server is currently down</b>").state,
              ShoutcastPage::State::NoSource);
    EXPECT_EQ(readShoutcastPage("").state, ShoutcastPage::State::NoSource);

    ShoutcastPage p = readShoutcastPage(
        "ICY 200 OK\r\nicy-notice1:<BR>This stream requires Winamp<BR>\r\n"
        "icy-notice2:SHOUTcast Distributed Network Audio Server/Linux v1.9.8<BR>\r\n\r\n"
        "Server is currently up");
    EXPECT_EQ(p.state, ShoutcastPage::State::Unsupported);
    EXPECT_EQ(p.version, "SHOUTcast Distributed Network Audio Server/Linux v1.9.8");
}

// Icecast's public status document: the source whose listen URL has the mount, its values as
// text (numbers as the server wrote them, strings unescaped once), including what Icecast 2.4's
// style sheet gets wrong; anything else that is not JSON is no document.
TEST(IcecastStatusJson, ReadsTheMountsSourceAndWhatTheStyleSheetGetsWrong) {
    auto doc = [](const std::string& sources) {
        return R"({"icestats":{"source":)" + sources + "}}";
    };
    auto source = [](const std::string& mount, const std::string& members) {
        return R"({"listenurl":"http://radio.example:8000)" + mount + "\"," + members + "}";
    };
    struct Case {
        std::string text;
        bool document, found;
        const char *listeners, *title, *bitrate;
    } cases[] = {
        // one source is an object, several an array; the first with the mount counts
        {doc(source("/live", R"("listeners":12,"title":"Song","bitrate":128)")), true, true, "12",
         "Song", "128"},
        {doc("[" + source("/other", R"("listeners":1)") + "," +
             source("/live", R"("listeners":2,"title":"B")") + "," +
             source("/live", R"("listeners":3)") + "]"),
         true, true, "2", "B", ""},
        {doc(source("/other", R"("listeners":1)")), true, false, "", "", ""},
        {R"({"icestats":{"server_id":"Icecast 2.4.4"}})", true, false, "", "", ""},
        // numbers and words keep their text; null and containers give nothing
        {doc(source("/live", R"("listeners":007,"title":true,"bitrate":1.50e2)")), true, true,
         "007", "true", "1.50e2"},
        {doc(source("/live", R"("listeners":null,"title":{"a":1},"bitrate":[1])")), true, true, "",
         "", ""},
        // a title of "-" left bare, the first of two members of one name
        {doc(source("/live", R"("title": - ,"title":"second","listeners":0)")), true, true, "0",
         "-", ""},
        // escapes once, a surrogate pair, halves alone, a raw tab, an escape JSON lacks
        {doc(source("/live", R"("title":"a\"b\\n\u00e9\ud83c\udfb5\ud800x\udc00	\q")")), true, true,
         "", "a\"b\\n\xc3\xa9\xf0\x9f\x8e\xb5\xef\xbf\xbdx\xef\xbf\xbd\tq", ""},
        // a byte that is not UTF-8 is read as Latin-1
        {doc(source("/live", "\"title\":\"caf\xe9\"")), true, true, "", "caf\xc3\xa9", ""},
        // not JSON
        {doc(source("/live", R"("listeners":12)")) + "}", false, false, "", "", ""},
        {doc(source("/live", R"(listeners:12)")), false, false, "", "", ""},
        {doc(source("/live", R"("title":"\u00zz")")), false, false, "", "", ""},
        {doc(source("/live", R"("title":"open)")), false, false, "", "", ""},
        {std::string(doc(source("/live", R"("listeners":1)"))) + std::string(1, '\0') + "x", false,
         false, "", "", ""},
        {"", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        const IcecastSource s = readIcecastStatusJson(c.text, "/live");
        EXPECT_EQ(s.document, c.document) << c.text;
        EXPECT_EQ(s.found, c.found) << c.text;
        EXPECT_EQ(s.listeners.text(), c.listeners) << c.text;
        EXPECT_EQ(s.title, c.title) << c.text;
        EXPECT_EQ(s.bitrate.text(), c.bitrate) << c.text;
    }

    // Nesting is bounded: a value 32 levels down is read, one 33 levels down makes it no
    // document (the source's members are 3 levels down).
    auto nested = [&](int levels) {
        return doc(source("/live", R"("listeners":5,"x":)" + std::string(levels, '[') +
                                       std::string(levels, ']')));
    };
    EXPECT_TRUE(readIcecastStatusJson(nested(30), "/live").found);
    EXPECT_FALSE(readIcecastStatusJson(nested(31), "/live").document);
    EXPECT_FALSE(readIcecastStatusJson(std::string(1'000'000, '['), "/live").document);
}

}  // namespace
}  // namespace zarnik
