/*
 * Tests the playlist model: picking a list format from a file name, loading each format into a
 * ServerList with loadListFile, rendering and writing lists with renderPlaylist and writeListFile,
 * and the station helpers that open lists, write play files and set file modes. The Loader fixture
 * ties together a scratch folder, a list, its totals and the messages the loader reports. It
 * writes given bytes to a named file and loads it. rows() flattens the list to
 * "address=description;" text, so a whole load result compares as one string. Write-then-load
 * cases check that saved lists come back as the same rows.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "model/playlist.h"
#include "model/scratch_dir.h"
#include "model/station_files.h"

using namespace zarnik;

namespace {

// Each case makes a fresh Loader, so list, totals and messages start empty and the folder is
// removed with it.
struct Loader {
    ScratchDir dir;
    ServerList list;
    ListTotals totals;
    // Only the first string handed to the message callback is kept; the second is ignored.
    std::vector<std::string> messages;

    // Writes the bytes under name, then loads that file into the shared list, so repeated calls on
    // one Loader add to the same list.
    ListLoadResult load(const std::string& name, const std::string& bytes) {
        dir.write(name, bytes);
        return loadListFile(
            dir / name, list, totals, false,
            [this](const std::string& t, const std::string&) { messages.push_back(t); });
    }
    // Joins cells[0] and cells[1] per row: address "a:8000" with description "First" gives
    // "a:8000=First;", and an empty description gives "a:8000=;".
    std::string rows() const {
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            RowView v = list.view(i);
            out += v.cells[0] + "=" + v.cells[1] + ";";
        }
        return out;
    }
};

}  // namespace

// The cases show the type comes from the part after the last "." of the final path component,
// matched case-insensitively as a substring ("PLSX" counts as Pls). A folder named like a list, a
// trailing slash or an empty extension gives Unknown.
TEST(ListFileType, SubstringRuleWithinTheExtension) {
    struct Case {
        const char* path;
        ListFileType type;
    } cases[] = {
        {"list.pls", ListFileType::Pls},
        {"LIST.PLSX", ListFileType::Pls},
        {"a.M3U", ListFileType::M3u},
        {"a.ram", ListFileType::Ram},
        {"a.b4s", ListFileType::B4s},
        {"a.asx", ListFileType::Asx},
        {"session.znk", ListFileType::Znk},
        {"a.m3u.pls", ListFileType::Pls},
        {"a.pls.m3u", ListFileType::M3u},
        {"j.ramirez.asx", ListFileType::Asx},       // not "ram" from an earlier part of the name
        {"j.ramirez/list.asx", ListFileType::Asx},  // nor from a folder's name
        {"/home/j.ramirez/out.m3u", ListFileType::M3u},
        {"my.asx/list.txt", ListFileType::Unknown},
        {"my.pls/list", ListFileType::Unknown},
        {"pls", ListFileType::Pls},  // no "." at all: the whole name is searched
        {"pls.txt", ListFileType::Unknown},
        {"list.", ListFileType::Unknown},
        {"dir.m3u/", ListFileType::Unknown},
        {"", ListFileType::Unknown},
    };
    // The path is streamed so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(listFileType(c.path), c.type) << c.path;
    EXPECT_EQ(unrecognizedTypeMessage("x.txt"),
              "Cannot Load x.txt, Unrecognized File Type Extension");
}

// File2 differs from File1 only by host case and a trailing slash, so it is a duplicate. File3 is
// mms and is skipped. File4 keeps its slash because a path follows the port, giving 2 added rows.
TEST(PlaylistLoad, PlsTakesFileAndTitleAndDropsALoneTrailingSlash) {
    Loader l;
    auto r = l.load("a.pls",
                    "[playlist]\r\nnumberofentries=4\r\nFile1=http://a:8000\r\nTitle1=First\r\n"
                    "File2=http://A:8000/\r\nTitle2=Again\r\nFile3=mms://x:1\r\n"
                    "File4=http://b:1/p/\r\nTitle4=Path\r\n");
    EXPECT_EQ(r.status, ListLoadResult::Loaded);
    EXPECT_EQ(r.added, 2u);
    EXPECT_EQ(l.rows(), "a:8000=First;b:1/p/=Path;");
    EXPECT_TRUE(l.messages.empty());

    Loader none;
    // A count of zero reads no entries even though File1 is present.
    EXPECT_EQ(none.load("b.pls", "[Playlist]\nNumberOfEntries=0\nFile1=http://a:1\n").added, 0u);
    // Without a count line, nothing is read.
    EXPECT_EQ(none.load("c.pls", "[Playlist]\nFile1=http://a:1\n").added, 0u);
    // An absurd count is bounded by what the section holds.
    EXPECT_EQ(
        none.load("d.pls", "[Playlist]\nNumberofentries=2000000000\nFile1=http://a:1\n").added, 1u);
}

TEST(PlaylistLoad, M3uAndRamTakeEveryLineWithAnAddress) {
    for (const char* name : {"a.m3u", "a.ram"}) {
        Loader l;
        l.load(name,
               "#EXTM3U\n#http://comment:1\nhttp://one:1\r\nmms://two:2\nnothing\n"
               "see http://three:3/\n\nhttp://" +
                   std::string(260, 'x') + "\nhttp://last:9");
        // A line cut at 254 characters gives nothing; the last line counts without a line end.
        EXPECT_EQ(l.rows(), "one:1=;three:3=;last:9=;") << name;
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* rows;
    } cases[] = {
        {"LF", "http://a:1\nhttp://b:2\n", "a:1=;b:2=;"},
        {"CR LF", "http://a:1\r\nhttp://b:2\r\n", "a:1=;b:2=;"},
        {"CR alone", "#EXTM3U\rhttp://a:1\rhttp://b:2\r", "a:1=;b:2=;"},
        {"mixed, no end", "http://a:1\rhttp://b:2\r\nhttp://c:3", "a:1=;b:2=;c:3=;"},
        {"only line, no end", "http://a:1/", "a:1=;"},
        {"CR CR LF", "http://a:1\r\r\nhttp://b:2", "a:1=;b:2=;"},
    };
    // LF, CR LF, a lone CR and CR CR LF each end a line, and the empty line left by CR CR LF adds
    // no row.
    for (const Case& c : cases) {
        Loader l;
        l.load("x.m3u", c.bytes);
        EXPECT_EQ(l.rows(), c.rows) << c.what;
    }
    // Tagged formats read CR-only files too.
    Loader asx;
    // Title follows the ref here, so the title reaches the row: "a:1=T;".
    asx.load("x.asx", "<ASX>\r<ref HREF=\"http://a:1\"/>\r<Title>T</Title>\r</ASX>");
    EXPECT_EQ(asx.rows(), "a:1=T;");
}

// Each file holds one address with a space, tab, control byte, DEL or a 1030-character host. The
// list refuses it, yet the neighbouring ok:1 still loads, so a refusal skips only its own entry.
TEST(PlaylistLoad, SkipsAddressesTheListRefuses) {
    const std::string longHost(1030, 'h');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a.m3u", "http://a b:1\nhttp://ok:1\nhttp://" + longHost + "\n"},
        {"a.pls",
         "[playlist]\nNumberOfEntries=3\nFile1=http://a\tb:1\nFile2=http://ok:1\n"
         "File3=http://x:1\x01\n"},
        {"a.b4s",
         "<entry Playstring=\"http://a b:1\">\n<Name>N</Name>\n"
         "<entry Playstring=\"http://ok:1\">\n"},
        {"a.asx",
         "<ref HREF=\"http://a\x7f:1\"/>\n<Title>T</Title>\n<ref HREF=\"http://ok:1\"/>\n"},
    };
    for (const Case& c : cases) {
        Loader l;
        auto r = l.load(c.name, c.bytes);
        EXPECT_EQ(r.added, 1u) << c.name;
        // ok:1 is the only row, so find returns 0.
        EXPECT_EQ(l.list.find("ok:1"), 0) << c.name << " " << l.rows();
    }
}

// An empty list the program wrote itself must open as an empty list; a file of nothing
// recognisable must not pass for one.
TEST(PlaylistLoad, TellsAnEmptyListFromAFileOfNothing) {
    // holdsList marks whether the bytes count as a list at all, apart from how many rows were
    // added.
    struct Case {
        const char* name;
        std::string bytes;
        bool holdsList;
    } cases[] = {
        {"e.pls", renderPlaylist(ListFileType::Pls, {}), true},
        {"e.m3u", renderPlaylist(ListFileType::M3u, {}), true},
        {"e.ram", renderPlaylist(ListFileType::Ram, {}), true},
        {"e.b4s", renderPlaylist(ListFileType::B4s, {}), true},
        {"e.asx", renderPlaylist(ListFileType::Asx, {}), true},
        {"f.pls", "[playlist]\r\nNumberOfEntries=0\r\nVersion=2\r\n", true},
        {"f.m3u", "#EXTM3U\n\n", true},
        {"dup.m3u", "http://a:1\nhttp://A:1/\n", true},
        {"g.pls", "[playlist]\nTitle1=x\n", false},
        {"g.m3u", "just some text\n", false},
        {"g.ram", "rtsp://x:1/\n", false},
        {"g.b4s", "<html>not a playlist</html>", false},
        {"g.b4s", "", false},
        {"g.asx", "<ASX><entry><ref HREF=\"mms://x\"/></entry></ASX>", false},
        {"g.asx", "", false},
    };
    // Cases show a header-only PLS, an "#EXTM3U"-only M3U and a file whose only entries are
    // duplicates all hold a list. PLS without a File line, text without an address, an rtsp line,
    // or tagged files without the expected entry form do not.
    for (const Case& c : cases) {
        Loader l;
        auto r = l.load(c.name, c.bytes);
        EXPECT_EQ(r.holdsList, c.holdsList) << c.name << ": " << c.bytes;
    }

    ServerList list;
    ListTotals totals;
    ScratchDir dir;
    // A .znk written from an empty list must also read back as holding a list, while "garbage"
    // must not.
    ASSERT_EQ(writeListFile(dir / "empty.znk", list, totals, false), ListWriteResult::Written);
    Loader l;
    EXPECT_TRUE(l.load("empty.znk", dir.read("empty.znk")).holdsList);
    EXPECT_FALSE(l.load("bad.znk", "garbage").holdsList);
}

// Existing rows are old:1 and b:1. The file gives a:1, B:1 (a duplicate of b:1 ignoring case), c:1
// and a:1 again (a duplicate within the file). So 2 are added, a:1 then c:1, ahead of old:1 and
// b:1.
TEST(PlaylistLoad, EntriesGoBeforeExistingRowsInFileOrderWithoutDuplicates) {
    Loader l;
    l.list.add("old:1");
    l.list.add("b:1");
    auto r = l.load("x.m3u", "http://a:1\nhttp://B:1\nhttp://c:1\nhttp://a:1\n");
    EXPECT_EQ(r.added, 2u);
    EXPECT_EQ(l.rows(), "a:1=;c:1=;old:1=;b:1=;");
}

// An unknown extension sends one message naming the full path. A missing file reports NotOpened
// through an empty callback and leaves the list untouched.
TEST(PlaylistLoad, UnknownTypesMissingFilesAndAFullList) {
    Loader l;
    auto r = l.load("list.txt", "http://a:1\n");
    EXPECT_EQ(r.status, ListLoadResult::UnknownType);
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_EQ(l.messages[0], "Cannot Load " + (l.dir / "list.txt").string() +
                                 ", Unrecognized File Type Extension");
    EXPECT_EQ(loadListFile(l.dir / "missing.pls", l.list, l.totals, false, {}).status,
              ListLoadResult::NotOpened);
    EXPECT_EQ(l.list.size(), 0u);

    // 9999 rows plus x:1 reach 10000, so y:1 and z:1 are refused: status ListFull, added 1, and
    // the last message is kListFullMessage.
    for (int i = 0; i < 9999; ++i) l.list.add("h" + std::to_string(i) + ":1");
    r = l.load("more.m3u", "http://x:1\nhttp://y:1\nhttp://z:1\n");
    EXPECT_EQ(r.status, ListLoadResult::ListFull);
    EXPECT_EQ(r.added, 1u);
    EXPECT_EQ(l.list.size(), 10000u);
    EXPECT_EQ(l.messages.back(), kListFullMessage);
}

// Row 0 gets description "Ay"; the entry vector is built by hand, so its "Server Number 2" title
// is given, not generated.
TEST(PlaylistSave, ExactBytesOfEachFormat) {
    ServerList list;
    list.add("a:8000");
    list.add("b:1/x");
    list.add("c:2");
    list.row(0)->cell(Column::Description) = "Ay";
    ListTotals t;
    std::vector<PlaylistEntry> e = {{"a:8000", "Ay"}, {"b:1/x", "Server Number 2"}};
    // PLS uses CR LF, writes Length -1 for each entry and puts the count and version after the
    // entries.
    EXPECT_EQ(renderPlaylist(ListFileType::Pls, e),
              "[Playlist]\r\nFile1=http://a:8000\r\nTitle1=Ay\r\nLength1=-1\r\n"
              "File2=http://b:1/x\r\nTitle2=Server Number 2\r\nLength2=-1\r\n"
              "Numberofentries=2\r\nVersion=2\r\n");
    EXPECT_EQ(renderPlaylist(ListFileType::M3u, e), "http://a:8000\nhttp://b:1/x\n");
    EXPECT_EQ(renderPlaylist(ListFileType::B4s, {}),
              "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\n <WinampXML>\n"
              "<!-- Generated by: Zarnik version 1.1.1 -->\n"
              "  <playlist num_entries=\"0\" label=\"Playlist 001\">\n"
              "  </playlist>\n </WinampXML>\n");
    EXPECT_EQ(
        renderPlaylist(ListFileType::Asx, {e[0]}),
        "<ASX version=\"3.0\">\r\n   <TITLE>Zarnik Playlist</TITLE>\r\n"
        "   <AUTHOR>Zarnik/1.1.1</AUTHOR>\r\n   <COPYRIGHT>http://zarnik.example/</COPYRIGHT>\r\n"
        "   <Entry>\r\n      <Title>Ay</Title>\r\n"
        "      <Abstract>This SHOUTcast Stream is powered by Zarnik</Abstract>\r\n"
        "      <AUTHOR>Zarnik</AUTHOR>\r\n      <Copyright>Ay</Copyright>\r\n"
        "      <ref HREF=\"http://a:8000\"/>\r\n   </Entry>\r\n</ASX>");

    ScratchDir dir;
    // Written from the list, rows without a description are titled by position: row 2 becomes
    // "Server Number 3".
    ASSERT_EQ(writeListFile(dir / "all.b4s", list, t, false), ListWriteResult::Written);
    std::string b4s = dir.read("all.b4s");
    EXPECT_NE(b4s.find("num_entries=\"3\""), std::string::npos);
    EXPECT_NE(b4s.find("<Name>Server Number 3</Name>"), std::string::npos);
    // Option {true, 2} writes row 2 alone, c:2, numbered as entry 1.
    ASSERT_EQ(writeListFile(dir / "one.b4s", list, t, false, {true, 2}), ListWriteResult::Written);
    std::string one = dir.read("one.b4s");
    EXPECT_NE(one.find("num_entries=\"1\""), std::string::npos);
    EXPECT_NE(one.find("Playstring=\"http://c:2\">\n      <Name>Server Number 1</Name>"),
              std::string::npos);
    // With the third option field false, the row without a description gets an empty Title1
    // instead of a generated one.
    ASSERT_EQ(writeListFile(dir / "tmp.pls", list, t, false, {true, 1, false}),
              ListWriteResult::Written);
    EXPECT_NE(dir.read("tmp.pls").find("Title1=\r\n"), std::string::npos);
    // Row 3 does not exist in a 3-row list, so nothing is written.
    EXPECT_EQ(writeListFile(dir / "x.b4s", list, t, false, {true, 3}), ListWriteResult::NoSuchRow);
    // An unknown extension fails before any file is created.
    EXPECT_EQ(writeListFile(dir / "x.txt", list, t, false), ListWriteResult::UnknownType);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));

    ServerList empty;
    // An empty list saved as .pls gives a zero-byte file.
    ASSERT_EQ(writeListFile(dir / "empty.pls", empty, t, false), ListWriteResult::Written);
    EXPECT_EQ(dir.read("empty.pls"), "");
    // Setting 2 gives b4s, matching SPF = 2 yielding tmp.b4s in the play-file test below.
    EXPECT_EQ(listenFormatExtension(2), "b4s");
    EXPECT_EQ(listenFormatExtension(7), "pls");
}

// PLS and B4S keep titles, including generated ones. ASX loses them because the title precedes the
// ref. M3U and RAM hold none. ZNK keeps only the real description. "b:1/x/" keeps its slash
// because a path precedes it.
TEST(PlaylistSave, WhatZarnikWritesLoadsBack) {
    ServerList list;
    list.add("a:8000");
    list.add("b:1/x/");
    list.add("c:2");
    list.row(0)->cell(Column::Description) = "Ay FM";
    ListTotals t;
    struct Case {
        const char* name;
        const char* rows;
    } cases[] = {
        {"l.pls", "a:8000=Ay FM;b:1/x/=Server Number 2;c:2=Server Number 3;"},
        {"l.b4s", "a:8000=Ay FM;b:1/x/=Server Number 2;c:2=Server Number 3;"},
        {"l.asx", "a:8000=;b:1/x/=;c:2=;"},  // the title line comes before the ref line
        {"l.m3u", "a:8000=;b:1/x/=;c:2=;"},
        {"l.ram", "a:8000=;b:1/x/=;c:2=;"},
        {"l.znk", "a:8000=Ay FM;b:1/x/=;c:2=;"},
    };
    for (const Case& c : cases) {
        Loader l;
        ASSERT_EQ(writeListFile(l.dir / c.name, list, t, false), ListWriteResult::Written);
        // Each format loads into a fresh Loader with an empty callback.
        auto r = loadListFile(l.dir / c.name, l.list, l.totals, false, {});
        EXPECT_EQ(r.status, ListLoadResult::Loaded) << c.name;
        EXPECT_EQ(l.rows(), c.rows) << c.name;
    }
}

// An HTTPS row keeps its scheme in every format and never gains a second one.
TEST(PlaylistSave, HttpsRowsKeepTheirScheme) {
    ServerList list;
    list.add("https://tls.example:8443/live");
    list.add("a:8000");
    const std::string https = list.view(0).cells[0];
    ASSERT_EQ(https.rfind("https://", 0), 0u) << https;
    ListTotals t;
    for (const char* name : {"l.pls", "l.m3u", "l.ram", "l.znk", "l.asx", "l.b4s"}) {
        Loader l;
        ASSERT_EQ(writeListFile(l.dir / name, list, t, false), ListWriteResult::Written);
        std::ifstream in(l.dir / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.find("http://https://"), std::string::npos) << name;
        loadListFile(l.dir / name, l.list, l.totals, false, {});
        // The HTTPS row is added first, so the first flattened row must be its exact text.
        EXPECT_EQ(l.rows().rfind(https + "=", 0), 0u) << name << ": " << l.rows();
    }
}

// Titles come from the servers themselves: whatever they hold, a saved list loads back as the
// same rows, and markup characters in titles and addresses survive the trip.
TEST(PlaylistSave, RemoteTextNeverBecomesMarkup) {
    // A null readBack means the B4S title must come back unchanged. The CR LF case shows CR and LF
    // each become a space: "Rock\r\n    " reads back as "Rock" plus six spaces.
    struct Case {
        const char* title;
        const char* readBack;  // the .b4s title after the trip
    } cases[] = {
        {"Radio <ref HREF=\"http://evil.example:6666\"/>",
         "Radio <ref HREF=\"http://evil.example:6666\"/>"},
        {"x\"> <entry Playstring=\"http://evil.example:1\">", nullptr},
        {"</Name></entry><entry Playstring=\"http://evil.example:2\"><Name>", nullptr},
        {"Rock\r\n    <entry Playstring=\"http://evil.example:3\">",
         "Rock      <entry "
         "Playstring=\"http://"
         "evil.example:3\">"},
        {"AT&amp;T & <b>\"bold\"</b> &lt;", nullptr},
    };
    for (const char* type : {"b4s", "asx"}) {
        for (const Case& c : cases) {
            ServerList list;
            // The address carries "&" and quotes, so escaping must cover addresses as well as
            // titles.
            list.add("a:8000/s?x=1&y=\"2\"");
            list.add("b:9000");
            list.row(0)->cell(Column::Description) = c.title;
            Loader l;
            const std::string name = std::string("out.") + type;
            ASSERT_EQ(writeListFile(l.dir / name, list, {}, false), ListWriteResult::Written);
            loadListFile(l.dir / name, l.list, l.totals, false, {});
            // Exactly two rows means no entry was smuggled in through the title.
            ASSERT_EQ(l.list.size(), 2u) << type << " " << c.title << "\n" << l.dir.read(name);
            EXPECT_EQ(l.list.view(0).cells[0], "a:8000/s?x=1&y=\"2\"") << type;
            EXPECT_EQ(l.list.view(1).cells[0], "b:9000") << type;
            // Only B4S titles are compared, since an ASX load drops titles.
            if (std::string(type) == "b4s") {
                EXPECT_EQ(l.list.view(0).cells[1], c.readBack ? c.readBack : c.title);
            }
        }
    }
    // Files of other programs may hold bare ampersands; they read as they are.
    Loader l;
    l.load("other.b4s",
           "<entry Playstring=\"http://a:1/?p=1&q=2\">\n<Name>Rock & Roll &amp;lt;</Name>\n");
    // A bare "&" stays as it is, and "&amp;lt;" is unescaped once to "&lt;".
    EXPECT_EQ(l.rows(), "a:1/?p=1&q=2=Rock & Roll &lt;;");
}

TEST(PlaylistLoad, GarbageNeverCrashes) {
    // A fixed seed makes every failing input repeat on each run.
    std::mt19937 rng(20261212);
    const std::string pieces[] = {"http://",
                                  "<entry Playstring=\"http://",
                                  "\">",
                                  "<Name>",
                                  "<ref HREF=\"http://",
                                  "\"/>",
                                  "\n",
                                  "\r\n",
                                  "[Playlist]\n",
                                  "File1=",
                                  "Numberofentries=99\n",
                                  "/",
                                  "#",
                                  "\xFF\xFE",
                                  std::string(1, '\0'),
                                  "\x15Zarnik Session Format"};
    for (const char* name : {"g.pls", "g.m3u", "g.ram", "g.b4s", "g.asx", "g.znk"}) {
        for (int round = 0; round < 60; ++round) {
            std::string data;
            std::size_t parts = rng() % 200;
            // Up to 199 parts; about one in three is a known token, and the rest are single random
            // bytes, NUL and 0xFF included.
            for (std::size_t i = 0; i < parts; ++i) {
                if (rng() % 3 == 0) {
                    data += pieces[rng() % std::size(pieces)];
                } else {
                    data += static_cast<char>(rng() % 256);
                }
            }
            Loader l;
            l.list.add("keep:1");
            l.load(name, data);
            // Loaded entries go before existing rows, so keep:1 must still be last whatever was
            // read.
            EXPECT_EQ(l.list.find("keep:1"), static_cast<int>(l.list.size()) - 1) << name;
            for (std::size_t i = 0; i + 1 < l.list.size(); ++i) {
                // No loaded row may have an empty address, except rows from a .znk file.
                EXPECT_FALSE(l.list.view(i).cells[0].empty() && std::string(name) != "g.znk");
            }
        }
    }
}

// Opening replaces the list: both gone rows disappear, and the default index 1 is carried into the
// new list.
TEST(StationFiles, OpenEmptiesLoadsFixesTheDefaultAndSaves) {
    ScratchDir dir;
    StationDir station(dir.path());
    AppSettings settings;
    ServerList list;
    ListTotals totals;
    list.add("gone:1");
    list.add("gone:2");
    list.setDefault(1);
    dir.write("a.m3u", "http://x:1\n");
    dir.write("b.pls", "[Playlist]\nNumberofentries=1\nFile1=http://y:1\nTitle1=Why\n");
    dir.write("c.txt", "http://z:1\n");
    std::vector<std::string> messages;
    // Files are read in the order given; c.txt fails with one message while the others still load.
    OpenResult r = openListFiles(
        station, {dir / "a.m3u", dir / "c.txt", dir / "b.pls"}, settings, list, totals,
        [&](const std::string& t, const std::string&) { messages.push_back(t); });
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[1].status, ListLoadResult::UnknownType);
    // saved shows settings and session were written to the station, which the reload below checks:
    // 2 rows and default 1.
    EXPECT_TRUE(r.saved);
    EXPECT_EQ(messages.size(), 1u);
    // Each file's entries come before what the earlier files put in.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.view(0).cells[0], "y:1");
    EXPECT_EQ(list.view(1).cells[0], "x:1");
    EXPECT_EQ(list.defaultServer(), 1);  // still within the list

    ServerList saved;
    ListTotals t;
    AppSettings s;
    EXPECT_TRUE(loadSettings(station, s));
    EXPECT_EQ(loadSession(station, s, saved, t, {}), SessionResult::Ok);
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.defaultServer(), 1);

    // A single-file open leaves one row, so default 1 no longer fits and becomes 0.
    openListFiles(station, {dir / "a.m3u"}, settings, list, totals, {});
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.defaultServer(), 0);
}

TEST(StationFiles, PlayWritesAOneEntryFileInTheListenFormat) {
    ScratchDir dir;
    StationDir station(dir.path());
    AppSettings settings;
    ServerList list;
    list.add("a:1");
    list.add("b:2");
    settings.SPF = 2;
    // SPF 2 gives tmp.b4s holding only row 1, numbered as entry 1.
    EXPECT_EQ(writePlayFile(station, settings, list, 1, false), dir / "tmp.b4s");
    std::string b4s = dir.read("tmp.b4s");
    EXPECT_NE(b4s.find("num_entries=\"1\""), std::string::npos);
    EXPECT_NE(b4s.find("http://b:2\">\n      <Name>Server Number 1</Name>"), std::string::npos);
    // With the last argument true the file is tmp.pls, though SPF is still 2, and the row without
    // a description gets an empty Title1.
    EXPECT_EQ(writePlayFile(station, settings, list, 0, true), dir / "tmp.pls");
    EXPECT_EQ(dir.read("tmp.pls"),
              "[Playlist]\r\nFile1=http://a:1\r\nTitle1=\r\nLength1=-1\r\n"
              "Numberofentries=1\r\nVersion=2\r\n");
    // Row 2 is out of range, so no file is written and an empty path is returned.
    EXPECT_EQ(writePlayFile(station, settings, list, 2, false), std::filesystem::path());
}

// Stored credentials live in the station directory: what Zarnik writes there is its owner's
// alone, also over files an older version left readable; exports follow the user's umask.
TEST(StationFiles, StationFilesArePrivateAndExportsFollowTheUmask) {
    // Returns only the permission bits, or 0 when stat fails.
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // A known umask makes the expected modes exact; the old mask is restored at the end.
    const mode_t oldMask = ::umask(022);
    ScratchDir dir;
    const StationDir station(dir / "deep" / "station");
    ASSERT_TRUE(station.ensure());
    EXPECT_EQ(mode(station.root()), 0700u);
    EXPECT_EQ(mode(station.logs()), 0700u);
    // Only the station folders are 0700; parents created on the way follow the umask.
    EXPECT_EQ(mode(dir / "deep"), 0755u) << "folders above the station are made as usual";

    // The ini is first given 0644, so the 0600 checks below show writes tighten an existing file's
    // mode.
    dir.write("deep/station/znk.ini", "[AuthList]\r\na:1_PASS=secret\r\n");
    ::chmod((station.ini()).c_str(), 0644);
    AppSettings settings;
    ServerList list;
    list.add("a:1");
    ASSERT_TRUE(saveSettingsAndSession(station, settings, list, {}, {}));
    EXPECT_TRUE(writeStationIni(station, "AuthList", "b:2_PASS", "pw"));
    EXPECT_FALSE(writePlayFile(station, settings, list, 0, false).empty());
    EXPECT_EQ(mode(station.ini()), 0600u);
    EXPECT_EQ(mode(station.session()), 0600u);
    EXPECT_EQ(mode(station.file("tmp.pls")), 0600u);

    ASSERT_EQ(writeListFile(dir / "out.m3u", list, {}, false), ListWriteResult::Written);
    ASSERT_EQ(writeListFile(dir / "out.znk", list, {}, false), ListWriteResult::Written);
    // Exports under umask 022 come out 0644, .znk included.
    EXPECT_EQ(mode(dir / "out.m3u"), 0644u);
    EXPECT_EQ(mode(dir / "out.znk"), 0644u);
    ::chmod((dir / "out.m3u").c_str(), 0640);
    ASSERT_EQ(writeListFile(dir / "out.m3u", list, {}, false), ListWriteResult::Written);
    EXPECT_EQ(mode(dir / "out.m3u"), 0640u) << "an export keeps the mode its file was given";
    ::umask(oldMask);
}
