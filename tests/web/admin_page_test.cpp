// The administration page without a socket: what its queries ask for, which requests count as
// sent by another site, and that every remote text is escaped on the page and in the log view.
#include "web/admin_page.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "support/temp_dir.h"

namespace zarnik {
namespace {

using Kind = AdminQuery::Kind;
using Cmd = WebCommand::Kind;

TEST(AdminQuery, CommandsAreReadInTheirOrder) {
    struct Case {
        const char* query;
        Kind kind;
        Cmd cmd;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {"swt", Kind::Command, Cmd::StartStop, -1, ""},
        {"swt&x=1", Kind::Page, Cmd::StartStop, -1, ""},
        {"", Kind::Page, Cmd::StartStop, -1, ""},
        {"start", Kind::Page, Cmd::StartStop, -1, ""},
        {"viewlog", Kind::ViewLog, Cmd::StartStop, -1, ""},
        {"viewlog&x", Kind::Page, Cmd::StartStop, -1, ""},
        {"cmd=Default&sel=3", Kind::Command, Cmd::Default, 3, ""},
        // Default is tested before Delete: a query with both deletes nothing.
        {"cmd=Delete&cmd=Default&sel=1", Kind::Command, Cmd::Default, 1, ""},
        {"cmd=Delete&sel=12abc", Kind::Command, Cmd::Delete, 12, ""},
        // No row named, or a number past any row: no row is touched.
        {"cmd=Delete", Kind::Command, Cmd::Delete, -1, ""},
        {"cmd=Delete&sel=x", Kind::Command, Cmd::Delete, -1, ""},
        {"cmd=Delete&sel=99999999999999999999", Kind::Command, Cmd::Delete, INT_MAX, ""},
        {"sel=2&edit=radio host:8000/live&cmd=Edit", Kind::Command, Cmd::Edit, 2,
         "radio host:8000/live"},
        {"edit=a&b&sel=4&cmd=Edit", Kind::Command, Cmd::Edit, 4, "a"},
        {"add=host:8000&x=1", Kind::Command, Cmd::Add, -1, "host:8000"},
        {"add=", Kind::Command, Cmd::Add, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const AdminQuery q = parseAdminQuery(c.query);
        EXPECT_EQ(q.kind, c.kind);
        if (q.kind != Kind::Command) continue;
        EXPECT_EQ(q.command.kind, c.cmd);
        if (c.cmd != Cmd::StartStop && c.cmd != Cmd::Add) {
            EXPECT_EQ(q.command.index, c.index);
        }
        EXPECT_EQ(q.command.text, c.text);
    }
}

// The value comes last and is taken whole: an address with "&" in it, or words that would
// read as another command, stay the value.
TEST(AdminQuery, ASettingsValueIsTakenWholeAndNeverReadAsACommand) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"setting=TouchInterval&value=15", "TouchInterval", "15"},
        {"setting=AlertWebhookUrl&value=https://h.example/hook?a=1&cmd=Delete&sel=0",
         "AlertWebhookUrl", "https://h.example/hook?a=1&cmd=Delete&sel=0"},
        {"setting=SPF&value=", "SPF", ""},
        // Without its value the command names no key and changes nothing.
        {"setting=TouchInterval", "", ""},
        {"setting=TouchInterval&swt", "", ""},
    };
    for (const auto& [query, key, value] : cases) {
        SCOPED_TRACE(query);
        const AdminQuery q = parseAdminQuery(query);
        EXPECT_EQ(q.kind, Kind::Command);
        EXPECT_EQ(q.command.kind, Cmd::Setting);
        EXPECT_EQ(q.command.key, key);
        EXPECT_EQ(q.command.text, value);
    }
}

TEST(AdminCrossSite, HeadersOfAnotherSiteRefuseAndTheirAbsenceDoesNot) {
    const std::string line = "GET /admin.cgi?swt HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n";
    struct Case {
        const char* headers;
        bool crossSite;
    };
    const Case cases[] = {
        {"", false},  // curl, scripts
        {"Sec-Fetch-Site: same-origin\r\n", false},
        {"Sec-Fetch-Site: none\r\n", false},  // typed into the address bar
        {"Sec-Fetch-Site: cross-site\r\n", true},
        {"Sec-Fetch-Site: same-site\r\n", true},  // another port of the same machine
        {"sec-fetch-site: cross-site\r\n", true},
        {"Origin: http://127.0.0.1:4000\r\n", false},
        {"Origin: http://127.0.0.1:4001\r\n", true},
        {"Origin: null\r\n", true},
        {"Origin: http://evil.example\r\n", true},
        {"Referer: http://127.0.0.1:4000/admin.cgi\r\n", false},
        {"Referer: http://127.0.0.1:4000\r\n", false},
        {"Referer: http://evil.example/127.0.0.1:4000/\r\n", true},
        {"Referer: http://127.0.0.1:4000.evil.example/\r\n", true},
        {"Referer: http://127.0.0.1:4000@evil.example/\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nReferer: http://other:4000/\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(isCrossSiteRequest(line + c.headers + "\r\n"), c.crossSite);
    }
    // The default port may be written or left out on either side.
    EXPECT_FALSE(
        isCrossSiteRequest("GET /admin.cgi?swt HTTP/1.1\r\nHost: Radio.example\r\nOrigin: "
                           "http://radio.example:80\r\n\r\n"));
    // A Host the request does not carry cannot be matched.
    EXPECT_TRUE(isCrossSiteRequest("GET /admin.cgi?swt HTTP/1.0\r\nOrigin: http://a:1\r\n\r\n"));
}

ServerEntry entry(std::string address, std::string type, std::string status) {
    ServerEntry e;
    e.address = std::move(address);
    e.serverType = std::move(type);
    e.status = std::move(status);
    e.listeners = Figure::read("5");
    e.maxListeners = Figure::read("10");
    e.bitrate = Figure::read("128");
    return e;
}

TEST(AdminPage, RowsCarryTheirCommandsAndEscapeEveryRemoteText) {
    std::vector<ServerEntry> servers = {entry("a.example:8000", "SHOUTcast", "Online"),
                                        entry("b.example:8000/live", "Icecast2", "Offline"),
                                        entry("x\"><script>alert(1)</script>", "?", "<i>")};
    servers[1].description = "<script>steal()</script> & \"friends\" with a long name";
    servers[1].currentSong = "Tom & Jerry <3";
    servers[2].listeners = Figure::read("7");
    servers[2].maxListeners = Figure::read("7");
    servers.push_back(ServerEntry{});  // the list ends at the first empty address
    servers.push_back(entry("after.example:1", "SHOUTcast", "Online"));

    const std::string page =
        adminPageContent(servers, sumListed(servers, 0), 1, true, "/logs/today.txt");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("after.example"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;steal()&lt;/script&gt; &amp; &quot;fr..."),
              std::string::npos);
    EXPECT_NE(page.find("Tom &amp; Jerry &lt;3"), std::string::npos);
    EXPECT_NE(page.find("<input type=text name=edit value=\"x&quot;&gt;&lt;script&gt;"),
              std::string::npos);
    EXPECT_NE(page.find("<b>State:</b> Logging [<a href=\"/admin.cgi?swt\">Stop Logging</a>]"),
              std::string::npos);
    EXPECT_NE(page.find("[<a href=\"/admin.cgi?viewlog\">View Current Log</a>]"),
              std::string::npos);

    // Row 0: a link to the server's own page, its delete link, and a link making it default.
    EXPECT_NE(page.find("<a href=\"http://a.example:8000\" target=\"_blank\"><img "
                        "src=\"/images/sc_icon.gif\" alt=\"Browse to SHOUTcast Server\" "
                        "border=0></a> <a href=\"/admin.cgi?cmd=Delete&sel=0\">"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"/admin.cgi?cmd=Default&sel=0\"><img "
                        "src=\"/images/checkbox.gif\""),
              std::string::npos);
    // Row 1 is the default: ticked box, bold cells, its mount left out of the browse link.
    EXPECT_NE(page.find("<a href=\"http://b.example:8000\" target=\"_blank\"><img "
                        "src=\"/images/ice_icon.gif\""),
              std::string::npos);
    EXPECT_NE(page.find("<img src=\"/images/checkbox_check.gif\" alt=\"Default Stats Server\">"),
              std::string::npos);
    EXPECT_NE(page.find("<font color=000000><b>Offline</b></font>"), std::string::npos);
    EXPECT_EQ(page.find("cmd=Default&sel=1"), std::string::npos);
    // Row 2: unknown software, full (grey listeners), escaped status.
    EXPECT_NE(page.find("<img src=\"/images/znk_icon.gif\" alt=\"Unknown Server\">"),
              std::string::npos);
    EXPECT_NE(page.find("<font color=888888>7/7</font>"), std::string::npos);
    EXPECT_NE(page.find("&lt;i&gt;"), std::string::npos);
    // Totals over the rows shown.
    EXPECT_NE(page.find("<input type=text name=add><input type=submit value=Add></td><td "
                        "class=servcell><b>17/27</b></td></tr></form></table>\n"),
              std::string::npos);
}

TEST(AdminPage, NotLoggingAndNoLogYet) {
    const std::string page = adminPageContent({}, Sums{}, 0, false, "");
    EXPECT_NE(page.find("<b>State:</b> Not Logging [<a href=\"/admin.cgi?swt\">Start "
                        "Logging</a>]<br><br></td></tr></table>"),
              std::string::npos);
    EXPECT_EQ(page.find("viewlog"), std::string::npos);
    EXPECT_NE(page.find("<b>0/0</b>"), std::string::npos);
}

// The rows made in small pieces are the rows made whole, a row longer than a piece included,
// and their measured size is theirs.
TEST(AdminPage, RowsInPiecesAreTheWholeRows) {
    std::vector<ServerEntry> servers;
    for (int i = 0; i < 40; ++i)
        servers.push_back(entry("s" + std::to_string(i) + ":80", "SHOUTcast", "Online"));
    servers[3].address = std::string(3000, 'a');  // longer than a piece
    const std::string top = adminPageTop(true, "", "");
    const std::string whole = adminPageContent(servers, sumListed(servers, 0), 2, true, "");
    ASSERT_EQ(whole.substr(0, top.size()), top);
    const std::string rows = whole.substr(top.size());
    EXPECT_EQ(AdminRows::size(servers, sumListed(servers, 0), 2), rows.size());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{700}, std::size_t{4096}}) {
        AdminRows source(servers, sumListed(servers, 0), 2, "<tail>");
        std::string made;
        int calls = 0;
        for (bool end = false; !end && calls < 100000; ++calls) {
            std::string out;
            end = source.next(out, piece);
            EXPECT_LE(out.size(), piece);
            made += out;
        }
        EXPECT_TRUE(made == rows + "<tail>")
            << piece << ": " << made.size() << " of " << rows.size() + 6;
    }
}

class LogView : public ::testing::Test {
  protected:
    zarnik::test::TempDir dir;
    std::string path = (dir.path / "12_12_2026_znk_log.txt").string();

    void write(const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
};

TEST_F(LogView, ShowsEachLineUpToItsNoticeEscaped) {
    write(
        "Sat 10:00 - 5 listeners - [CS: Tom & Jerry <b>] (this log file generated by ZNK)\r\n"
        "a line without the notice\r\n"
        "Sat 10:01 - 6 listeners - [CS: x] (this log file generated by ZNK)\r\n");
    EXPECT_EQ(logViewContent(path),
              "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
              "class=servcell><pre>\n"
              "Sat 10:00 - 5 listeners - [CS: Tom &amp; Jerry &lt;b&gt;]\n"
              "\n"
              "Sat 10:01 - 6 listeners - [CS: x]\n"
              "<br></td></tr></table>");
}

// A hostile song padded past any piece size cannot start a forged line: each line of the log
// stays one line, cut with a mark, its stray carriage returns blanked.
TEST_F(LogView, LongLineStaysOneLineCutWithAMark) {
    const std::string prefix = "Sat 10:00 - 5 listeners - [CS: ";
    const std::string forged = "Sat 10:02 - 999 listeners - [CS: forged]";
    const std::string song = std::string(1027 - prefix.size(), 'x') + forged + "\r" + forged;
    write(prefix + song +
          "] (this log file generated by ZNK)\r\n"
          "Sat 10:01 - 6 listeners - [CS: x] (this log file generated by ZNK)\r\n");
    const std::string page = logViewContent(path);
    const std::string body = page.substr(page.find("<pre>\n") + 6);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2) << body;
    EXPECT_EQ(body.find("\n" + forged), std::string::npos);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    const std::string first = body.substr(0, body.find('\n'));
    EXPECT_EQ(first.rfind(prefix, 0), 0u);
    EXPECT_TRUE(first.ends_with(kLogViewCutMark)) << first;
    EXPECT_EQ(first.size(), kLogViewLineBytes + std::string(kLogViewCutMark).size());
    EXPECT_NE(body.find("\nSat 10:01 - 6 listeners - [CS: x]\n"), std::string::npos);
}

TEST_F(LogView, MissingLogIsSaidWithItsPathEscaped) {
    const std::string missing = (dir.path / "<none>.txt").string();
    const std::string page = logViewContent(missing);
    EXPECT_NE(page.find("Error: Log " + (dir.path / "&lt;none&gt;.txt").string() +
                        ", not found<br></td></tr></table>"),
              std::string::npos);
}

TEST_F(LogView, BigLogShowsItsLastLinesInBoundedSpace) {
    std::string text;
    int lines = 0;
    while (text.size() < 3 * 1024 * 1024) {
        text += "line " + std::to_string(lines++) + " <&> (this log file generated by ZNK)\r\n";
    }
    write(text);
    const size_t limit = 64 * 1024;
    const std::string page = logViewContent(path, limit);
    EXPECT_LT(page.size(), 6 * limit);
    EXPECT_NE(page.find("This log holds " + std::to_string(text.size()) + " bytes"),
              std::string::npos);
    EXPECT_EQ(page.find("line 0 "), std::string::npos);
    EXPECT_NE(page.find("\nline " + std::to_string(lines - 1) + " &lt;&amp;&gt;\n"),
              std::string::npos);
    // The cut falls inside a line; that part line is left out rather than shown half.
    const std::string notice = " bytes).</b>\n";
    const size_t first = page.find(notice);
    ASSERT_NE(first, std::string::npos);
    const size_t start = first + notice.size();
    const std::string shown = page.substr(start, page.find('\n', start) - start);
    EXPECT_EQ(shown.rfind("line ", 0), 0u) << shown;
    EXPECT_TRUE(shown.ends_with(" &lt;&amp;&gt;")) << shown;
}

}  // namespace
}  // namespace zarnik
