// The list commands, run end to end through the built zarnik binary on a scratch station.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "model/scratch_dir.h"
#include "model/server_list.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps s in single quotes for the shell. An embedded quote is written as close-quote,
// backslash-quote, reopen-quote, so every path and argument reaches the binary as exactly one
// word.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ListCommands : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::filesystem::path station() const { return dir / "station"; }

    Outcome zarnik(const std::vector<std::string>& args) {
        std::string cmd = quote(ZARNIK_BINARY) + " --dir " + quote(station().string());
        for (const auto& a : args) cmd += " " + quote(a);
        std::filesystem::path errFile = dir / "stderr.txt";
        // stderr goes to a file because popen reads only stdout. The file is read back after
        // pclose, once the child has finished.
        cmd += " 2>" + quote(errFile.string());
        Outcome r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        int raw = ::pclose(p);
        // Only a normal exit yields a status; a death by signal leaves -1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = dir.read("stderr.txt");
        return r;
    }
    std::string session() const { return dir.read("station/session.znk"); }
};

}  // namespace

TEST_F(ListCommands, AddListDefaultRemoveOnAFreshStation) {
    Outcome r = zarnik({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A fresh station lists nothing, yet the run still creates its logs folder.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_directory(station() / "logs"));

    EXPECT_EQ(zarnik({"add", "http://one.example:8000/"}).status, 0);
    EXPECT_EQ(zarnik({"add", "two:9000/live"}).status, 0);
    EXPECT_EQ(zarnik({"add", "three:1"}).status, 0);
    // The first add stored one.example:8000. This differs only in the host's letter case, and it
    // is refused as a duplicate.
    r = zarnik({"add", "ONE.example:8000"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "The server entered already exists in the list\n");
    // A bare scheme leaves nothing as the address, and the refusal mentions that it is empty.
    r = zarnik({"add", "http://"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;

    EXPECT_EQ(zarnik({"default", "2"}).status, 0);
    r = zarnik({"list"});
    // Each row prints its index, a star on the default, then the address. The scheme and trailing
    // slash given to add are gone.
    EXPECT_EQ(r.out, "0   one.example:8000\n1   two:9000/live\n2 * three:1\n");

    // Removing a row moves the later ones up, and the default with its server.
    EXPECT_EQ(zarnik({"remove", "1"}).status, 0);
    // Once row 1 is removed, three:1 moves to index 1 and keeps the default.
    r = zarnik({"list", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[{\"address\":\"one.example:8000\",\"description\":\"\",\"default\":false},"
              "{\"address\":\"three:1\",\"description\":\"\",\"default\":true}]\n");

    // These are out of range (only rows 0 and 1 remain), negative, non-numeric, numeric with
    // trailing junk, and empty. All give status 1, unlike the usage errors below, which give 2.
    for (const char* bad : {"2", "-1", "x", "1x", ""}) {
        std::string before = session();
        r = zarnik({"remove", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_FALSE(r.err.empty()) << bad;
        EXPECT_EQ(session(), before) << bad;
        EXPECT_EQ(zarnik({"default", bad}).status, 1) << bad;
    }
    EXPECT_EQ(zarnik({"add"}).status, 2);
    EXPECT_EQ(zarnik({"list", "--xml"}).status, 2);

    // The settings were written beside the session with their defaults.
    std::string ini = dir.read("station/znk.ini");
    // The ini is written with CRLF line ends.
    EXPECT_NE(ini.find("[Configuration]\r\nTouchInterval=30\r\n"), std::string::npos);
}

TEST_F(ListCommands, OpenAndSaveGoThroughTheFileFormats) {
    dir.write("in.pls",
              "[playlist]\nNumberOfEntries=2\nFile1=http://a:1/\nTitle1=Ay \"FM\"\n"
              "File2=http://b:2\nTitle2=Bee\n");
    dir.write("in.m3u", "#EXTM3U\nhttp://c:3\nhttp://A:1\n");
    EXPECT_EQ(zarnik({"add", "old:1"}).status, 0);
    Outcome r = zarnik({"open", (dir / "in.pls").string(), (dir / "in.m3u").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    r = zarnik({"list", "--json"});
    EXPECT_EQ(r.out,
              "[{\"address\":\"c:3\",\"description\":\"\",\"default\":true},"
              "{\"address\":\"a:1\",\"description\":\"Ay \\\"FM\\\"\",\"default\":false},"
              "{\"address\":\"b:2\",\"description\":\"Bee\",\"default\":false}]\n");

    // One save per format, with the format chosen by the extension. Every save must succeed on the
    // same three-row list.
    for (const char* name : {"out.b4s", "out.asx", "out.pls", "out.znk", "out.m3u", "out.ram"}) {
        r = zarnik({"save", (dir / name).string()});
        EXPECT_EQ(r.status, 0) << name << r.err;
    }
    EXPECT_EQ(dir.read("out.m3u"), "http://c:3\nhttp://a:1\nhttp://b:2\n");
    // c:3 has no description, so the b4s file names it Server Number 1. Reopening it brings that
    // name back as the row's description.
    EXPECT_NE(dir.read("out.b4s").find("<Name>Server Number 1</Name>"), std::string::npos);
    // Saving as .znk writes exactly the bytes of the station's own session file.
    EXPECT_EQ(dir.read("out.znk"), session());

    r = zarnik({"open", (dir / "out.b4s").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zarnik({"list"}).out, "0 * c:3  Server Number 1\n1   a:1  Ay \"FM\"\n2   b:2  Bee\n");

    // Unknown types and missing files change nothing.
    std::string before = session();
    dir.write("list.txt", "http://x:1\n");
    r = zarnik({"open", (dir / "list.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot Load " + (dir / "list.txt").string() +
                         ", Unrecognized File Type Extension\n");
    r = zarnik({"open", (dir / "missing.pls").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pls"), std::string::npos);
    EXPECT_EQ(session(), before);
    r = zarnik({"save", (dir / "out.txt").string()});
    EXPECT_EQ(r.status, 1);
    // A save refused for its type creates no file at all.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
    r = zarnik({"save", (dir / "no-such-folder" / "x.pls").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.pls"), std::string::npos);
}

TEST_F(ListCommands, ADamagedSessionIsReportedAndNotOverwritten) {
    EXPECT_EQ(zarnik({"add", "a:1"}).status, 0);
    EXPECT_EQ(zarnik({"add", "b:1"}).status, 0);
    std::string whole = session();
    // Cutting the last 10 bytes damages the session's end while its first rows still read.
    std::string cut = whole.substr(0, whole.size() - 10);
    dir.write("station/session.znk", cut);

    Outcome r = zarnik({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File Error\n");
    EXPECT_EQ(r.out, "0 * a:1\n1   b:1\n");  // what was read before the fault
    r = zarnik({"add", "c:1"});
    EXPECT_EQ(r.status, 1);
    // A change is refused while the session is damaged, so the damaged file is kept rather than
    // overwritten.
    EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(session(), cut);

    // A garbage playlist loads nothing and breaks nothing: it is reported and the list stays.
    std::string garbage;
    // The same bytes are produced on every run. The appended unfinished Playstring starts an entry
    // that never gets an address.
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 7919) % 256);
    dir.write("junk.b4s", garbage + "<entry Playstring=\"http://");
    r = zarnik({"open", (dir / "junk.b4s").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no server addresses found"), std::string::npos) << r.err;
    EXPECT_EQ(session(), cut);

    // A good playlist replaces the damaged session.
    dir.write("good.m3u", "#EXTM3U\nhttp://c:1/\n");
    r = zarnik({"open", (dir / "good.m3u").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The good playlist replaces the damaged session, and its single row becomes the default.
    EXPECT_EQ(zarnik({"list"}).out, "0 * c:1\n");
}

TEST_F(ListCommands, OpenOfASessionFileThatIsRefusedWholeKeepsTheList) {
    EXPECT_EQ(zarnik({"add", "a:1"}).status, 0);
    const std::string before = session();
    std::string newer = before;
    newer[22 + 7] = '\x40';  // version 2.0
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"junk.znk", "garbage\xff", "File Error"},
        {"other.znk", std::string("\x05Other") + before.substr(22), "Signiture mismatch"},
        {"newer.znk", newer, "newer version"},
    };
    for (const Case& c : cases) {
        dir.write(c.name, c.bytes);
        Outcome r = zarnik({"open", (dir / c.name).string()});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err;
        EXPECT_NE(r.err.find("left unchanged"), std::string::npos) << c.name << r.err;
        // Each refusal leaves the session byte for byte as it was.
        EXPECT_EQ(session(), before) << c.name;
    }
}

TEST_F(ListCommands, TheTenThousandRowLimitIsRefused) {
    std::string m3u;
    // 10000 distinct addresses are written, which the test's name gives as the row limit.
    for (int i = 0; i < 10000; ++i) m3u += "http://h" + std::to_string(i) + ":1\n";
    dir.write("full.m3u", m3u);
    ASSERT_EQ(zarnik({"open", (dir / "full.m3u").string()}).status, 0);
    Outcome r = zarnik({"add", "one-more:1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(zarnik::kListFullMessage) + "\n");
    // At the limit a duplicate still gets the duplicate message, since H5 matches h5 whatever the
    // letter case.
    r = zarnik({"add", "H5:1"});
    EXPECT_EQ(r.err, "The server entered already exists in the list\n");
}
