// The status pages as built from a snapshot: the server index, now playing and the listen
// playlist that spreads listeners over the servers.
#include <gtest/gtest.h>

#include "model/product.h"

#include "web/page_chrome.h"
#include "web/status_pages.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

using test::server;

// For either logging state, and for an empty list or three default-constructed entries, the page
// begins with the sleeping notice and has no status table; default entries count as no server.
TEST(IndexPage, SleepsUntilTheFirstSnapshotHoldsAServer) {
    for (const bool logging : {true, false}) {
        for (const auto& servers : {std::vector<ServerEntry>{}, std::vector<ServerEntry>(3)}) {
            // The second argument picks the default row, which is drawn in bold (see the test with
            // 1 below).
            const std::string page = indexContent(servers, 0, logging, sumListed(servers, 0));
            EXPECT_EQ(page.find("<table align=center><tr><th>Zarnik</th></tr><tr><td "
                                "align=center class=servcell><b>Zarnik is sleeping"),
                      0u);
            EXPECT_EQ(page.find("<th>Status</th>"), std::string::npos);
        }
    }
}

// With logging off the rows hold old readings or none: the notice says so above them.
TEST(IndexPage, LoggingOffShowsTheSleepingNoticeAboveTheRows) {
    // One server with an empty status and one with readings, so there are rows to show under the
    // notice.
    const std::vector<ServerEntry> list{server("a:8000", ""), server("b:8000", "Online", "1", "2")};
    const std::string on = indexContent(list, 0, true, sumListed(list, 0));
    const std::string off = indexContent(list, 0, false, sumListed(list, 0));
    const std::string notice =
        "<table align=center><tr><th>Zarnik</th></tr><tr><td align=center class=servcell><b>Zarnik "
        "is sleeping, you need to Start Logging before any information can be tabulated.<br>Would "
        "you like to Start Zarnik now? <a href=\"/admin.cgi?start\">Yes</a></b><br><br></td></tr>"
        "</table>";
    EXPECT_EQ(on.find("Zarnik is sleeping"), std::string::npos);
    // The notice is only prepended when logging is off: the rest of the page is byte for byte the
    // same.
    EXPECT_EQ(off, notice + on);
}

// Covers status colours, type icons, load colouring, text cutting and the totals row, and shows
// that rows stop at the first default entry.
TEST(IndexPage, RowsShowStatusColourLoadAndCutTexts) {
    ServerEntry a = server("a:8000", "Online", "32", "32");  // full: grey
    a.serverType = "SHOUTcast";
    a.bitrate = Figure::read("128");
    a.description = std::string(30, 'd');  // exactly 30: whole, then "..."
    a.currentSong = std::string(29, 's');  // 29: whole, no "..."
    ServerEntry b = server("b:8000", "Checking...");
    b.serverType = "Icecast2";
    // Capacity 0 with 5 listeners: the load is shown plainly as 5/0, not greyed as full.
    ServerEntry c = server("c:8000", "Offline", "5", "0");
    c.serverType = "Zarnik v1.1.1";
    c.description = std::string(31, 'x');
    // The default entry ends the rows, so "after-the-end" must not appear.
    std::vector<ServerEntry> list{a, b, c, ServerEntry{}, server("after-the-end")};

    // Default row 1 makes b's cells bold.
    const std::string page = indexContent(list, 1, true, sumListed(list, 0));
    // a's row links to its own playlist entry (s=0), has a green status cell and a greyed 32/32
    // load because it is full.
    EXPECT_NE(
        page.find("location.href='/listen.pls?s=0';\"><td bgcolor=00FF00 class=statcell "
                  "NOWRAP><font color=000000>Online</font></td><td class=servcell NOWRAP><img "
                  "src=\"/images/sc_icon.gif\" alt=\"SHOUTcast Server\"> a:8000</td><td "
                  "class=servcell NOWRAP>" +
                  std::string(30, 'd') + "...</td><td class=servcell NOWRAP>" +
                  std::string(29, 's') +
                  "</td><td class=servcell NOWRAP>128 kbps</td><td class=servcell "
                  "NOWRAP><font color=888888>32/32</font></td></tr>\n"),
        std::string::npos)
        << page;
    // The default row in bold; unknown load and bitrate as "?".
    EXPECT_NE(page.find("<td bgcolor=FFFF00 class=statcell NOWRAP><font "
                        "color=000000><b>Checking...</b></font></td><td class=servcell "
                        "NOWRAP><img src=\"/images/ice_icon.gif\" alt=\"Icecast2 Server\"> "
                        "<b>b:8000</b></td>"),
              std::string::npos);
    // b has neither bitrate nor load, so both show "?", in bold since b is the default row.
    EXPECT_NE(page.find("<td class=servcell NOWRAP><b>?</b></td><td class=servcell "
                        "NOWRAP><b>?</b></td></tr>\n"),
              std::string::npos);
    EXPECT_NE(page.find("bgcolor=FF0000"), std::string::npos);
    // A kind that matches no known type gets the unknown icon.
    EXPECT_NE(page.find("alt=\"Unknown Server\"> c:8000"), std::string::npos);
    // The 31-character description is cut to 30 and then "..." is added.
    EXPECT_NE(page.find(std::string(30, 'x') + "..."), std::string::npos);
    EXPECT_NE(page.find("<td class=servcell NOWRAP>5/0</td></tr>"), std::string::npos);
    EXPECT_EQ(page.find("after-the-end"), std::string::npos);
    // Totals: 32+5 = 37 listeners over 32+0 = 32 capacity; b adds nothing.
    EXPECT_NE(page.find("<td><b>37/32</b></td></tr></table>\n"), std::string::npos);
}

// With an empty history only the now-playing row is shown; after three updates the History block
// lists "two" then "one", newest first, and "three" does not appear.
TEST(PlayingPage, NowPlayingAndHistory) {
    ServerEntry a = server("a:8000");
    a.currentSong = "Now Song";
    EXPECT_EQ(playlistContent({a}, 0, SongHistory{}),
              "<table align=center><tr><th colspan=2>Now Playing</th></tr><tr><td colspan=2 "
              "class=servcell nowrap>Now Song</td></tr></td></tr></table>");
    SongHistory h;
    h.update("one", 1);
    h.update("two", 2);
    h.update("three", 3);
    EXPECT_EQ(playlistContent({a}, 0, h),
              "<table align=center><tr><th colspan=2>Now Playing</th></tr><tr><td colspan=2 "
              "class=servcell nowrap>Now Song</td></tr><tr><th colspan=2>History</th></tr><tr><td "
              "rowspan=2 valign=top class=shadowcell>Last 2 Played</td><td class=servcell "
              "nowrap>two</td></tr>\n<tr><td class=servcell nowrap>one</td></tr>\n</td></tr></"
              "table>");
}

// The playlist's File lines, in order, as server letters.
std::string order(const std::string& pls) {
    std::string out;
    std::size_t at = 0;
    while ((at = pls.find("=http://", at)) != std::string::npos) {
        out += pls[at + 8];
        // Stepping past the match makes the next search find the next entry.
        at += 8;
    }
    return out;
}

// The playlist ranks online servers by how full they are: a at 10/100 and b at 5/100 give "ba",
// and 5/10 ties with 50/100, so list order holds.
TEST(ListenPlaylist, LeastFullFirstEachOnce) {
    struct Case {
        const char* name;
        std::vector<ServerEntry> servers;
        std::string query;
        std::string order;
    };
    const Case cases[] = {
        {"least full first",
         {server("a", "Online", "10", "100"), server("b", "Online", "5", "100")},
         "",
         "ba"},
        {"equal fill keeps list order",
         {server("a", "Online", "5", "10"), server("b", "Online", "50", "100")},
         "",
         "ab"},
        {"no candidate: the first server alone",
         {server("a", "Online", "100", "100"), server("b", "Offline", "0", "100")},
         "",
         "a"},
        {"offline, full and never-read servers are left out",
         {server("a", "Offline", "0", "10"), server("b", "Checking...", "9", "10"),
          server("c", "Online", "10", "10"), server("d", "Online", "1", "10"),
          server("e", "Checking..."), server("f", "")},
         "",
         "d"},
        {"every online server full: the first online one alone",
         {server("a", "Offline"), server("b", "Online", "10", "10"),
          server("c", "Online", "20", "20")},
         "",
         "b"},
        {"no online server: no entry",
         {server("a", "Offline"), server("b", "Checking..."), server("c", "Error", "1", "10")},
         "",
         ""},
        {"s=1 names the second server even offline",
         {server("a", "Online", "0", "10"), server("b", "Offline")},
         "s=1",
         "b"},
        {"a number that names no server gives the balanced list",
         {server("a", "Online", "9", "10"), server("b", "Online", "1", "10")},
         "s=7",
         "ba"},
        {"capacity 0 and empty ranks as empty; with listeners it is never offered",
         {server("a", "Online", "3", "10"), server("b", "Online", "0", "0"),
          server("c", "Online", "4", "0")},
         "",
         "ba"},
        {"no servers", {}, "", ""},
    };
    for (const Case& c : cases) {
        const std::string pls = listenPlaylist(c.servers, c.query);
        EXPECT_EQ(order(pls), c.order) << c.name << "\n" << pls;
        // With no entries the count is empty, so the line reads "Numberofentries=" with no digit.
        const std::string count =
            c.order.empty() ? "" : std::to_string(static_cast<int>(c.order.size()));
        EXPECT_NE(pls.find("\nNumberofentries=" + count + "\nVersion=2"), std::string::npos)
            << c.name;
        // The playlist ends with "Version=2" (9 characters) and has no newline after it.
        EXPECT_EQ(pls.substr(pls.size() - 9), "Version=2") << c.name;
    }
}

TEST(ListenPlaylist, EntryLinesAndNoInjectedLines) {
    ServerEntry a = server("a:8000", "Online", "10", "100");
    // The CR and LF become two spaces, so the injected File9 stays inside the Title1 line instead
    // of starting its own.
    a.description = "Radio\r\nFile9=http://evil";
    EXPECT_EQ(listenPlaylist({a}, ""),
              "[playlist]\nFile1=http://a:8000\nTitle1=(#1 - 10/100) Radio  File9=http://evil\n"
              "Length1=-1\nNumberofentries=1\nVersion=2");
    // No control byte of any kind reaches a title; text beyond ASCII stays as it is.
    a.description = std::string("A\0B\x01\x1b[2J\f\v\x7f\tC \xc3\xa9", 16);
    // The NUL in the listener figure is shown as a space: "1 /100".
    a.listeners = Figure::read(std::string("1\0", 2));
    const std::string pls = listenPlaylist({a}, "");
    // Each control byte, NUL, 0x01, escape, form feed, vertical tab, delete and tab, becomes a
    // single space; the two UTF-8 bytes pass through unchanged.
    EXPECT_NE(pls.find("Title1=(#1 - 1 /100) A B  [2J    C \xc3\xa9\n"), std::string::npos) << pls;
}

// One product site everywhere; the about page does not link to itself.
TEST(PageChrome, OneProductSiteAndNoSelfLinkOnTheAboutPage) {
    // The footer is appended so that links in it are checked along with the about text.
    const std::string about = aboutContent() + pageFooter();
    EXPECT_EQ(about.find("/about.html"), std::string::npos);
    EXPECT_NE(about.find(std::string("href=\"") + kProductSite + "\""), std::string::npos);
    for (const std::string& page : {about, normalPage("Servers - Zarnik", "")}) {
        // Other forms of the product's name as a site must not appear on the about page or on a
        // normal page.
        for (const char* other : {"zarnik.org", "https://zarnik", "zarnik.com"})
            EXPECT_EQ(page.find(other), std::string::npos) << other;
    }
}

TEST(PageChrome, NormalAndErrorPagesAndTemplates) {
    const std::string page = normalPage("Servers - Zarnik", "CONTENT");
    // 27 characters cover the head up to the start of the title passed in.
    EXPECT_EQ(page.substr(0, 27), "<html>\n<head><title>Servers");
    EXPECT_NE(page.find("</title><style type=\"text/css\">\n<!-- /*\tGeneral Style */"),
              std::string::npos);
    EXPECT_NE(page.find(" -->\n</style></head>\n<body topmargin=0"), std::string::npos);
    EXPECT_NE(page.find("&nbsp;\nCONTENT"), std::string::npos);
    EXPECT_NE(page.find("2002-2005"), std::string::npos);
    // 15 is the length of the closing "</body>\n</html>".
    EXPECT_EQ(page.substr(page.size() - 15), "</body>\n</html>");
    for (const char* link : {"/playlist.html\">Playing", "/\">Servers", "/listen.pls\">Listen",
                             "/admin.cgi\">Admin", "/about.html\">About"})
        EXPECT_NE(pageHeader().find(link), std::string::npos) << link;

    HeadFields f;
    f.status = "200 OK";
    f.keepAlive = true;
    f.extra1 = "Refresh: 30\r\n";
    // Template B with a body length of 12; extra1 is placed last, just before the blank line that
    // ends the head.
    const std::string b = replyHead(HeadTemplate::B, f, 12);
    // 17 characters: the status line with its CRLF, built from f.status.
    EXPECT_EQ(b.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_NE(b.find("\r\nServer: Zarnik v1.1.1\r\nAccept-Ranges: bytes\r\nContent-Length: "
                     "12\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\nPragma: "
                     "nocache\r\nCache-Control: no-cache, must-revalidate, no-store\r\nExpires: "
                     "Fri, 30 Oct 1998 14:19:41 GMT\r\nRefresh: 30\r\n\r\n"),
              std::string::npos)
        << b;
    f.location = "http://example.invalid/";
    // Template H puts Location right after Server and before Accept-Ranges.
    const std::string h = replyHead(HeadTemplate::H, f, 0);
    EXPECT_NE(h.find("\r\nServer: Zarnik v1.1.1\r\nLocation: http://example.invalid/\r\nAccept-"),
              std::string::npos);
}

}  // namespace
}  // namespace zarnik
