// The XML status document: its layout, escaping, compact form, validity against its own DTD
// (xmllint) and what it publishes through the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "model/text.h"
#include "support/process.h"
#include "web/xml_document.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

using test::bodyOf;
using test::get;
using test::server;

// The parts are joined in the server's order, with the system time fixed at 1700000000 and the
// touch interval at 30.
std::string document(const std::vector<ServerEntry>& servers, const SongHistory& history = {},
                     int def = 0) {
    // Counter i holds i, so <index>0</index> and <not_found>17</not_found> in the layout test show
    // where each counter is written.
    std::array<int, kWebCounterCount> counters{};
    for (int i = 0; i < kWebCounterCount; ++i) counters[static_cast<std::size_t>(i)] = i;
    // The parts in the order the server joins them.
    return xmlPrologue() + xmlTotalsElements(xmlTotals(servers, sumListed(servers, 0), def, 30)) +
           xmlSystemTime(1700000000, false) + xmlServers(servers) + xmlLastPlayed(history) +
           xmlStatsAndEnd(counters, {"127.0.0.1", "10.0.0.2"}, false);
}

// Runs xmllint --valid on the text; its messages, or empty when it is valid.
std::string xmllintErrors(const std::string& xml) {
    test::TempDir dir("zarnik-xml-");
    const auto file = dir.path / "znk.xml";
    std::ofstream(file, std::ios::binary) << xml;
    const auto out = dir.path / "out.txt";
    // Both output streams go to a file so the messages can be returned. The exit status alone
    // decides failure, and on success any messages are discarded.
    const std::string cmd =
        "xmllint --valid --noout " + file.string() + " >" + out.string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string messages = test::readFile(out);
    return rc == 0 ? std::string() : "rc " + std::to_string(rc) + ": " + messages;
}

// Server a has markup specials in its status, description and song and control bytes in its last
// error. Server b is offline with no figures and a Latin-1 song.
std::vector<ServerEntry> hostileServers() {
    ServerEntry a = server("a:8000", "Online<", "12", "100");
    a.description = "</description><injected>1</injected>";
    a.currentSong = "Tom & Jerry's \"100%\" <live>";
    // The XML drops the 0x07 and 0x01 bytes, which leaves two blanks in "bell and  gone".
    a.lastError = std::string("bell\x07 and \x01 gone");
    a.bitrate = Figure::read("128");
    a.serverType = "SHOUTcast";
    ServerEntry b = server("b:9000", "Offline", "", "");
    b.currentSong = "caf\xe9";  // ISO-8859-1 as the declaration says
    return {a, b};
}

TEST(XmlDocument, ValidatesAgainstItsOwnDtdInBothForms) {
    SongHistory h;
    h.update("first & <one>", 1700000001);
    h.update("second", 1700000002);
    h.update("now", 1700000003);
    // Both an empty server list and the hostile one must pass DTD validation, in the formatted
    // form and after compactXml.
    for (const auto& servers : {std::vector<ServerEntry>{}, hostileServers()}) {
        const std::string formatted = document(servers, h);
        EXPECT_EQ(xmllintErrors(formatted), "") << formatted;
        EXPECT_EQ(xmllintErrors(compactXml(formatted)), "");
    }
}

TEST(XmlDocument, LayoutValuesAndEscaping) {
    SongHistory h;
    h.update("a\tb", 1700000001);
    h.update("now", 1700000002);
    const std::string doc = document(hostileServers(), h);
    // The first 63 bytes are exactly the declaration, which names ISO-8859-1, plus its CR LF.
    EXPECT_EQ(doc.substr(0, 63),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\" ?>\r\n");
    // The default song is server a's, escaped. The totals 12 and 100 come from a alone, since b
    // has no figures. default_server is written as 1 for index 0. The tab inside the history title
    // stays in the formatted form, and history_count is 1 after two updates.
    for (const char* piece :
         {"]>\r\n<zarnik>\r\n\t<version>1.1.1</version>\r\n\t<default_song>Tom &amp; "
          "Jerry&apos;s &quot;100&#37;&quot; &lt;live&gt;</default_song>\r\n",
          "\t<total_listeners>12</total_listeners>\r\n\t<total_max_listeners>100</"
          "total_max_listeners>\r\n\t<touch_interval>30</touch_interval>\r\n\t<default_server>"
          "1</default_server>\r\n\t<system_time>1700000000</system_time>\r\n\t<servers>\r\n",
          "\t\t\t<description>&lt;/description&gt;&lt;injected&gt;1&lt;/injected&gt;</"
          "description>\r\n",
          "\t\t\t<status>Online&lt;</status>\r\n",
          "\t\t\t<last_error>bell and  gone</last_error>\r\n",
          "\t\t\t<type>SHOUTcast</type>\r\n\t\t</server>\r\n",
          "\t</servers>\r\n\t<last_played>\r\n\t<history_count>1</history_count>\r\n\t<song>\r\n"
          "\t\t<title>a\tb</title>\r\n\t\t<time_played>1700000001</time_played>\r\n\t</song>"
          "\r\n\t</last_played>\r\n\t<webstats>\r\n\t\t<index>0</index>\r\n",
          "\t\t<not_found>17</not_found>\r\n\t</webstats>\r\n\t<visitors>\r\n\t\t<visitor>\r\n"
          "\t\t\t<ip>127.0.0.1</ip>\r\n\t\t</visitor>\r\n",
          "\t</visitors>\r\n</zarnik>"}) {
        EXPECT_NE(doc.find(piece), std::string::npos) << piece;
    }
    // The document ends at the closing root tag, with no line end after it.
    EXPECT_EQ(doc.substr(doc.size() - 9), "</zarnik>");

    const std::string compact = compactXml(doc);
    EXPECT_EQ(compact.find('\t'), std::string::npos);
    EXPECT_EQ(compact.find("\r\n"), std::string::npos);
    // compactXml also removes the tab inside the title text, so "a\tb" becomes "ab"; tabs go
    // everywhere, not only in the indentation.
    EXPECT_NE(compact.find("<title>ab</title>"), std::string::npos);

    // With no servers, the totals are 0, the servers element is empty and the history count is 0.
    const std::string empty = document({});
    EXPECT_NE(empty.find("\t<total_listeners>0</total_listeners>\r\n"), std::string::npos);
    EXPECT_NE(empty.find("\t<servers>\r\n\t</servers>\r\n"), std::string::npos);
    EXPECT_NE(empty.find("<history_count>0</history_count>\r\n\t</last_played>"),
              std::string::npos);
}

// The compact form drops every tab and then every CR LF pair, whatever the tabs were between;
// a CR or LF standing alone stays.
TEST(XmlDocument, CompactFormDropsTabsAndLineEndsOnly) {
    // Tabs go first, so "\r\t\n" becomes "\r\n" and then nothing. Pairs are then removed in one
    // pass, so a pair formed by a removal stays: "\r\r\n\n" loses its middle pair and keeps
    // "\r\n".
    const std::pair<const char*, const char*> cases[] = {
        {"\t<a>\r\n\t\t<b>x y</b>\r\n</a>", "<a><b>x y</b></a>"},
        {"\r\t\n", ""},
        {"\r\r\n\n", "\r\n"},
        {"\r\n\n\r", "\n\r"},
        {"a\rb\nc\r", "a\rb\nc\r"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(compactXml(in), out) << testing::PrintToString(in);
}

// The parts built for every request come in the compact form directly: the same bytes as the
// formatted part compacted, whatever the counters and the visitors' addresses hold.
TEST(XmlDocument, PerRequestPartsInTheCompactFormAreTheFormattedOnesCompacted) {
    std::array<int, kWebCounterCount> counters{};
    // Counter values of i * 1000 - 3 include -3 and numbers of several digits, so the compact
    // writer must format signs and digit counts the way the formatted one does.
    for (int i = 0; i < kWebCounterCount; ++i) counters[static_cast<std::size_t>(i)] = i * 1000 - 3;
    const std::vector<std::vector<std::string>> visitorLists = {
        {}, {"127.0.0.1", "::1"}, {"a\t<b>\r\n&c", "\r", "x\r\ty"}};
    for (const auto& visitors : visitorLists) {
        EXPECT_EQ(xmlStatsAndEnd(counters, visitors, true),
                  compactXml(xmlStatsAndEnd(counters, visitors, false)))
            << testing::PrintToString(visitors);
    }
    EXPECT_EQ(xmlSystemTime(1700000000, true), compactXml(xmlSystemTime(1700000000, false)));
    // The compact time element has no indentation and no line end.
    EXPECT_EQ(xmlSystemTime(1700000000, true), "<system_time>1700000000</system_time>");
}

TEST(XmlDocument, ServedWithCountersVisitorsAndBothForms) {
    test::WebFixture web;
    web.host.setServers(hostileServers(), 1);
    WebSettings settings;
    settings.authorizeAll = false;
    settings.adminUser = "op";
    settings.adminPassword = "pass-word";
    web.host.setSettings(settings);
    get(web.port(), "/index.html");
    const std::string compact = get(web.port(), "/znk.xml");
    // This request asks for the formatted form with the operator's credentials. It is the second
    // XML request, so it shows 2, while the anonymous compact reply before it shows 1, having
    // counted itself.
    const std::string formatted =
        get(web.port(), "/znk.xml?format=y",
            "Authorization: Basic " + base64Bytes("op:pass-word") + "\r\n");
    // Visitors' addresses go to the operator only.
    EXPECT_EQ(bodyOf(compact).find("<ip>"), std::string::npos);
    EXPECT_EQ(bodyOf(compact).find('\t'), std::string::npos);
    // Default server index 1 is written as 2.
    EXPECT_NE(bodyOf(compact).find("<default_server>2</default_server>"), std::string::npos);
    EXPECT_NE(bodyOf(compact).find("<xml>1</xml>"), std::string::npos);
    EXPECT_NE(bodyOf(formatted).find("\t\t<xml>2</xml>\r\n"), std::string::npos);
    EXPECT_NE(bodyOf(formatted).find("\t\t<index>1</index>\r\n"), std::string::npos);
    EXPECT_NE(bodyOf(formatted).find("<ip>127.0.0.1</ip>"), std::string::npos);
    // Both served forms, with real counters and visitors, must still pass the DTD.
    EXPECT_EQ(xmllintErrors(bodyOf(compact)), "");
    EXPECT_EQ(xmllintErrors(bodyOf(formatted)), "");
    // Served from a cached servers part: a new snapshot shows at once.
    web.host.setServers({server("new:1")});
    // The snapshot changes after the earlier requests, and the next reply must already list the
    // new server.
    EXPECT_NE(get(web.port(), "/znk.xml").find("<address>new:1</address>"), std::string::npos);
}

}  // namespace
}  // namespace zarnik
