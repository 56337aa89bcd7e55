// The `--json` outputs: one writer, always valid UTF-8 whatever bytes the servers sent.
#include "app/json_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "model/station_files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zarnik {
namespace {

using test::LoopbackServer;
using test::Reply;

// Checks that the JSON writer always produces valid UTF-8, using one table of byte strings: each
// Case pairs raw bytes with the UTF-8 text expected from them. The unit test runs each entry
// through utf8Text, and through jsonText and jsonLine, and parses the line back with Json::parse.
// The end-to-end test puts the same bytes into saved descriptions and into a probed server's
// reply. It then runs the list and probe commands in-process through runCommandLine and parses
// their `--json` output.
struct Case {
    const char* name;
    std::string bytes;
    std::string utf8;
};

// Valid UTF-8 passes through; every byte of anything else is read as ISO-8859-1.
const std::vector<Case> kCases = {
    {"ASCII and controls", "a\"\\\x01\x7f", "a\"\\\x01\x7f"},
    {"valid two, three and four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
     "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
    {"Latin-1", "Caf\xE9 \xFF", "Caf\xC3\xA9 \xC3\xBF"},
    {"valid and Latin-1 in one text", "\xC3\xA9\xE9", "\xC3\xA9\xC3\xA9"},
    {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
    {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    {"five-byte form", "\xF8\x88\x80\x80\x80", "\xC3\xB8\xC2\x88\xC2\x80\xC2\x80\xC2\x80"},
    {"cut short at the end", "x\xE2\x82", "x\xC3\xA2\xC2\x82"},
    {"lone continuation byte", "\x80", "\xC2\x80"},
};

TEST(JsonOutput, TextIsAlwaysValidUtf8) {
    for (const Case& c : kCases) {
        // The mixed case shows the rule. The leading C3 A9 is already valid and is kept, while the
        // lone E9 after it becomes C3 A9.
        EXPECT_EQ(utf8Text(c.bytes), c.utf8) << c.name;
        // A strict reader takes it back as the same text.
        const std::string line = jsonLine(jsonText(c.bytes));
        EXPECT_EQ(Json::parse(line).get<std::string>(), c.utf8) << c.name;
    }
}

struct Outcome {
    int code;
    std::string out, err;
};

// Runs one command in-process on `dir`: the first element of args is the command, the rest its
// arguments. Both streams are captured into strings.
Outcome zarnik(const std::filesystem::path& dir, std::vector<std::string> args) {
    CommandLine cl;
    cl.dir = dir.string();
    cl.command = args.front();
    cl.args.assign(args.begin() + 1, args.end());
    std::ostringstream out, err;
    const int code = runCommandLine(cl, out, err);
    return {code, out.str(), err.str()};
}

TEST(JsonOutput, ListAndProbeWriteValidJsonOfAnyBytes) {
    test::TempDir dir;
    const StationDir station(dir.path / "station");
    ASSERT_TRUE(station.ensure());
    AppSettings settings;
    ServerList list;
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        list.add("h" + std::to_string(i) + ":1");
        // Row i gets the bytes of case i, so the parsed JSON rows line up with kCases by index.
        list.row(i)->cell(Column::Description) = kCases[i].bytes;
    }
    ASSERT_TRUE(saveSettingsAndSession(station, settings, list, {}, {}));

    Outcome o = zarnik(station.root(), {"list", "--json"});
    ASSERT_EQ(o.code, 0) << o.err;
    const Json rows = Json::parse(o.out);  // throws, failing the test, on invalid UTF-8
    ASSERT_EQ(rows.size(), kCases.size());
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        EXPECT_EQ(rows[i]["description"], kCases[i].utf8) << kCases[i].name;
        // No default was set, yet only the first row is expected to be the default.
        EXPECT_EQ(rows[i]["default"], i == 0);
    }

    const std::string name = "Caf\xC3\xA9 \xE9\xED\xA0\x80";
    LoopbackServer server(Reply::send(
        "ICY 200 OK\r\n\r\n<b>Server is currently up</b><font class=default><b>Stream is up at 64 "
        "kbps with <B>3 of 40 listeners (3 unique)</b></td></tr><tr><td>Stream Title: "
        "</font></td><td><font class=default><b>" +
        name + "</b></td></tr>"));
    o = zarnik(station.root(), {"probe", server.address(), "--json"});
    ASSERT_EQ(o.code, 0) << o.err;
    const Json probed = Json::parse(o.out);
    // The title mixes a valid character with a Latin-1 byte and a surrogate sequence. Each invalid
    // byte becomes two bytes, as in the table.
    EXPECT_EQ(probed["description"], "Caf\xC3\xA9 \xC3\xA9\xC3\xAD\xC2\xA0\xC2\x80");
    EXPECT_EQ(probed["cells"][1], probed["description"]);
    EXPECT_EQ(probed["icon"], 1);

    // A station folder that was never set up lists as an empty JSON array, not as an error.
    EXPECT_EQ(zarnik(dir.path / "empty", {"list", "--json"}).out, "[]\n");
}

}  // namespace
}  // namespace zarnik
