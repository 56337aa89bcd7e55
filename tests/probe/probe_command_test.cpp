// `zarnik probe`: one probe with the station directory's settings, printed, nothing written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "support/loopback_server.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

struct Station {
    fs::path dir;
    explicit Station(const std::string& ini) {
        std::string tmpl = (fs::temp_directory_path() / "zarnik-probe-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::ofstream(dir / "znk.ini") << ini;
    }
    ~Station() { fs::remove_all(dir); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }
    std::string ini() const {
        std::ifstream in(dir / "znk.ini");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

struct Outcome {
    int code;
    std::string out, err;
};

Outcome run(const Station& station, std::vector<std::string> args) {
    CommandLine cl;
    cl.dir = station.dir.string();
    cl.command = "probe";
    cl.args = std::move(args);
    std::ostringstream out, err;
    int code = runCommandLine(cl, out, err);
    return {code, out.str(), err.str()};
}

using Json = nlohmann::json;

// The printed object, or null when the output was no JSON object.
Json parsed(const std::string& out) {
    Json v = Json::parse(out, nullptr, false);
    return v.is_object() ? v : Json();
}

std::string text(const Json& v, const std::string& name) {
    const auto m = v.find(name);
    return m != v.end() && m->is_string() ? m->get<std::string>() : "<missing " + name + ">";
}

TEST(ProbeCommand, PrintsTheEntryCellsAndIconAsJson) {
    LoopbackServer server(Reply::send(
        "ICY 200 OK\r\n\r\n<b>Server is currently up</b><font class=default><b>Stream is up at 64 "
        "kbps with <B>3 of 40 listeners (3 unique)</b></td></tr><tr><td>Stream Title: "
        "</font></td><td><font class=default><b>Caf\xE9 \"Zed\"\\</b></td></tr>"));
    Station station("[Configuration]\r\nTouchInterval=5\r\n");
    const std::string before = station.ini();

    Outcome o = run(station, {"http://" + server.address() + "/", "--json"});
    ASSERT_EQ(o.code, 0) << o.err;
    Json v = parsed(o.out);
    ASSERT_TRUE(v.is_object()) << o.out;
    EXPECT_EQ(text(v, "serverType"), "SHOUTcast");
    EXPECT_EQ(text(v, "listeners"), "3");
    EXPECT_EQ(text(v, "maxListeners"), "40");
    EXPECT_EQ(text(v, "bitrate"), "64");
    EXPECT_EQ(text(v, "description"), "Caf\xC3\xA9 \"Zed\"\\") << "Latin-1 shown as UTF-8";
    EXPECT_EQ(text(v, "currentSong"), "");
    EXPECT_EQ(text(v, "trueLocation"), "");
    EXPECT_EQ(text(v, "status"), "Online");
    EXPECT_EQ(text(v, "lastError"), "");
    ASSERT_TRUE(v.contains("cells"));
    std::vector<std::string> got;
    for (const auto& c : v["cells"]) got.push_back(c.is_string() ? c.get<std::string>() : "");
    EXPECT_EQ(got, (std::vector<std::string>{server.address(), "Caf\xC3\xA9 \"Zed\"\\", "",
                                             "Online", "3/40", "64 kbps"}));
    ASSERT_TRUE(v.contains("icon"));
    EXPECT_EQ(v["icon"], 1);

    EXPECT_EQ(station.files(), std::vector<std::string>{"znk.ini"});
    EXPECT_EQ(station.ini(), before);

    o = run(station, {server.address()});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("status: Online\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("icon: 1\n"), std::string::npos) << o.out;
}

TEST(ProbeCommand, UsesTheStationsTouchIntervalAndAuthList) {
    LoopbackServer silent(Reply::silent());
    Station quick("[Configuration]\r\nTouchInterval=1\r\n");
    Outcome o = run(quick, {silent.address(), "--json"});
    ASSERT_EQ(o.code, 0) << o.err;
    Json v = parsed(o.out);
    ASSERT_TRUE(v.is_object()) << o.out;
    EXPECT_EQ(text(v, "lastError"), "Connection Timed Out");

    LoopbackServer ice([](const std::string& request) {
        if (request.rfind("GET /admin/stats.xml ", 0) != 0) {
            return Reply::send("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n");
        }
        if (request.find("Authorization: Basic YWRtaW46a2VwdA==\r\n") == std::string::npos) {
            return Reply::send("HTTP/1.0 401 Authentication Required\r\n\r\n");
        }
        return Reply::send(
            "HTTP/1.0 200 OK\r\n\r\n<source mount=\"/\"><listeners>2</listeners>"
            "</source>");
    });
    Station kept("[AuthList]\r\n" + ice.address() + "_USER=admin\r\n" + ice.address() +
                 "_PASS=kept\r\n");
    const std::string before = kept.ini();
    struct Case {
        std::vector<std::string> extra;
        const char* status;
    } cases[] = {
        {{}, "Online"},
        {{"--user", "admin", "--password", "wrong"}, "Offline"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{ice.address(), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        o = run(kept, args);
        v = parsed(o.out);
        ASSERT_TRUE(v.is_object()) << o.out << o.err;
        EXPECT_EQ(text(v, "status"), c.status);
    }
    EXPECT_EQ(kept.ini(), before);
}

TEST(ProbeCommand, RefusesBadArguments) {
    Station station("");
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--json"},
        {"http://"},
        {"127.0.0.1:1", "127.0.0.1:2"},
        {"127.0.0.1:1", "--user", "u"},
        {"127.0.0.1:1", "--password"},
        {"127.0.0.1:1", "--verbose"},
    };
    for (const auto& args : bad) {
        Outcome o = run(station, args);
        EXPECT_NE(o.code, 0) << testing::PrintToString(args);
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(o.err.empty());
    }
}

}  // namespace
}  // namespace zarnik
