// Operating a station: the installed binary and its unit file, the Debian packages, and the
// metrics page read by promtool and scraped by a real Prometheus with the example alert rules
// and the queries of the example dashboard.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/query_socket.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::waitFor;
using Ms = std::chrono::milliseconds;

// Exit status and output (stdout and stderr) of a shell command.
std::pair<int, std::string> shell(const std::string& command) {
    return test::shell(command + " 2>&1");
}

bool have(const std::string& program) {
    return shell("command -v " + program).first == 0;
}

// A process with its output in a file; SIGTERM at the end, SIGKILL when that is not enough.
class Process {
  public:
    Process(std::vector<std::string> args, fs::path out) : out_(std::move(out)) {
        test::spawnLogged(std::move(args), out_, out_.string() + ".err", pid_);
    }
    ~Process() { stop(); }
    // Exit status after SIGTERM, or -1 when it had to be killed.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, Ms(30000))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return readFile(out_) + readFile(out_.string() + ".err"); }

  private:
    fs::path out_;
    pid_t pid_ = -1;
};

// The number a running station answers to a query, or "" while it does not answer.
std::string stationQuery(const fs::path& dir, const std::string& q) {
    std::string reply;
    sendStationRequest(dir, q, reply, nullptr);
    return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : std::string();
}

// The web service on loopback (a new station sends no log-service reports).
void keepStationsOnLoopback() {
    ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
}

const fs::path kExamples = fs::path(ZARNIK_SOURCE_DIR) / "examples";

TEST(Operate, InstalledBinaryRunsANewStationAndItsUnitVerifies) {
    test::TempDir root("zarnik-install-");
    const fs::path prefix = root.path / "prefix";
    const auto [rc, log] = shell("cmake --install '" + std::string(ZARNIK_BUILD_DIR) +
                                 "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(rc, 0) << log;
    const fs::path bin = prefix / "bin" / "zarnik";
    const fs::path examples = prefix / "share" / "zarnik" / "examples";
    ASSERT_EQ(::access(bin.c_str(), X_OK), 0) << log;
    // The window beside it, where `zarnik` looks for it.
    if (ZARNIK_HAS_DESKTOP) {
        EXPECT_EQ(::access((prefix / "bin" / "zarnik-desktop").c_str(), X_OK), 0) << log;
    }
    for (const char* f : {"README.md", "zarnik_script.php", "tch.php", "zarnik.service",
                          "prometheus/zarnik-rules.yml", "grafana/zarnik-dashboard.json"})
        EXPECT_TRUE(fs::exists(examples / f)) << f;
    EXPECT_EQ(readFile(prefix / "lib" / "systemd" / "system" / "zarnik.service"),
              readFile(examples / "zarnik.service"));
    const std::string unit = readFile(examples / "zarnik.service");
    EXPECT_NE(unit.find("\nExecStart=" + bin.string() + " --dir /var/lib/zarnik --headless\n"),
              std::string::npos)
        << unit;
    // The unit's documentation is the manual installed beside the program.
    EXPECT_NE(unit.find("\nDocumentation=man:zarnik(1)\n"), std::string::npos) << unit;
    EXPECT_TRUE(fs::exists(prefix / "share" / "man" / "man1" / "zarnik.1.gz")) << log;

    // The unit as installed: it names a binary and a manual that exist, so verify sees the
    // whole of it.
    if (have("systemd-analyze")) {
        const auto [vrc, vout] =
            shell("MANPATH='" + (prefix / "share" / "man").string() + "' systemd-analyze verify '" +
                  (examples / "zarnik.service").string() + "'");
        EXPECT_EQ(vrc, 0) << vout;
        EXPECT_EQ(vout.find("zarnik.service"), std::string::npos) << vout;
    } else {
        std::printf("systemd-analyze not found: the unit file was not verified\n");
    }

    // The installed binary, away from the build tree, on a station directory it makes.
    const fs::path station = root.path / "station";
    const int port = test::freeLoopbackPort();
    for (const std::string& setting :
         {"WebAdminPort " + std::to_string(port), std::string("WebAdminAuthorizeAll FALSE")}) {
        const auto [crc, cout] = shell("cd / && '" + bin.string() + "' --dir '" + station.string() +
                                       "' config " + setting);
        ASSERT_EQ(crc, 0) << cout;
    }
    keepStationsOnLoopback();
    Process daemon({bin.string(), "--dir", station.string(), "--headless"},
                   root.path / "daemon.out");
    ASSERT_TRUE(waitFor([&] { return stationQuery(station, "query 0") == "312"; })) << daemon.out();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' " + url + "/about.html").second, "200");
    EXPECT_NE(shell("curl -s " + url + "/metrics").second.find("\nzarnik_servers 0\n"),
              std::string::npos);
    EXPECT_EQ(daemon.stop(), 0) << daemon.out();
    EXPECT_EQ(fs::status(station).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(daemon.out().find("Stopped"), std::string::npos) << daemon.out();
}

// Every query text of a Grafana dashboard: the panels' "expr" and the variables' queries.
void dashboardQueries(const nlohmann::json& v, std::vector<std::string>& out) {
    if (v.is_array()) {
        for (const auto& item : v) dashboardQueries(item, out);
    } else if (v.is_object()) {
        // The data source variable's "query" is a plugin name.
        if (v.value("type", nlohmann::json()) == "datasource") return;
        for (const auto& [key, member] : v.items()) {
            if ((key == "expr" || key == "query" || key == "definition") && member.is_string()) {
                out.push_back(member.get<std::string>());
            } else {
                dashboardQueries(member, out);
            }
        }
    }
}

std::string urlEncode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// `cpack -G DEB` in this build: the daemon's package needs no Qt and carries the unit and the
// examples, the desktop's needs the daemon's; lintian finds no errors in either, and the daemon
// unpacked from its package runs a station.
TEST(Operate, DebianPackagesCarryADaemonWithoutQt) {
    if (!have("dpkg-deb") || !have("cpack")) GTEST_SKIP() << "dpkg-deb or cpack not installed";
    test::TempDir root("zarnik-deb-");
    const auto [rc, log] = shell("cd '" + std::string(ZARNIK_BUILD_DIR) + "' && cpack -G DEB -B '" +
                                 root.path.string() + "'");
    ASSERT_EQ(rc, 0) << log;
    fs::path daemonDeb, desktopDeb;
    for (const auto& entry : fs::directory_iterator(root.path)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zarnik_", 0) == 0 && name.ends_with(".deb")) daemonDeb = entry.path();
        if (name.rfind("zarnik-desktop_", 0) == 0 && name.ends_with(".deb"))
            desktopDeb = entry.path();
    }
    ASSERT_FALSE(daemonDeb.empty()) << log;
    const auto field = [](const fs::path& deb, const std::string& name) {
        std::string v = shell("dpkg-deb -f '" + deb.string() + "' " + name).second;
        v.erase(v.find_last_not_of("\n") + 1);
        return v;
    };
    EXPECT_EQ(field(daemonDeb, "Package"), "zarnik");
    const std::string depends = field(daemonDeb, "Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("qt"), std::string::npos) << depends;
    const std::string contents = shell("dpkg-deb -c '" + daemonDeb.string() + "'").second;
    for (const char* f :
         {"./usr/bin/zarnik\n", "./usr/lib/systemd/system/zarnik.service\n",
          "./usr/share/zarnik/examples/zarnik.service\n",
          "./usr/share/zarnik/examples/prometheus/zarnik-rules.yml\n",
          "./usr/share/zarnik/examples/grafana/zarnik-dashboard.json\n",
          "./usr/share/doc/zarnik/copyright\n", "./usr/share/man/man1/zarnik.1.gz\n"})
        EXPECT_NE(contents.find(f), std::string::npos) << f << contents;
    EXPECT_EQ(contents.find("zarnik-desktop"), std::string::npos) << contents;
    if (ZARNIK_HAS_DESKTOP) {
        ASSERT_FALSE(desktopDeb.empty()) << log;
        EXPECT_EQ(field(desktopDeb, "Package"), "zarnik-desktop");
        const std::string desktopDepends = field(desktopDeb, "Depends");
        EXPECT_NE(desktopDepends.find("zarnik (= "), std::string::npos) << desktopDepends;
        EXPECT_NE(desktopDepends.find("libqt6widgets6"), std::string::npos) << desktopDepends;
        EXPECT_NE(shell("dpkg-deb -c '" + desktopDeb.string() + "'")
                      .second.find("./usr/bin/zarnik-desktop\n"),
                  std::string::npos);
    }

    if (have("lintian")) {
        for (const fs::path& deb : {daemonDeb, desktopDeb}) {
            if (deb.empty()) continue;
            const auto [lrc, lout] = shell("lintian --fail-on error '" + deb.string() + "'");
            EXPECT_EQ(lrc, 0) << deb.filename() << "\n" << lout;
            EXPECT_EQ(lout.find("\nE: "), std::string::npos) << lout;
            EXPECT_NE(lout.rfind("E: ", 0), 0u) << lout;
        }
    } else {
        ADD_FAILURE() << "lintian is not installed (scripts/setup.sh installs it)";
    }

    // The unpacked daemon: its unit names it where the package puts it, it loads no Qt, and it
    // runs a station of its own.
    const fs::path unpacked = root.path / "root";
    ASSERT_EQ(shell("dpkg-deb -x '" + daemonDeb.string() + "' '" + unpacked.string() + "'").first,
              0);
    const std::string unit = readFile(unpacked / "usr/lib/systemd/system/zarnik.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/zarnik --dir /var/lib/zarnik --headless\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nDynamicUser=yes\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nStateDirectory=zarnik\n"), std::string::npos) << unit;
    const fs::path bin = unpacked / "usr/bin/zarnik";
    const std::string libraries = shell("ldd '" + bin.string() + "'").second;
    EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
    const fs::path station = root.path / "station";
    const int port = test::freeLoopbackPort();
    ASSERT_EQ(shell("'" + bin.string() + "' --dir '" + station.string() + "' config WebAdminPort " +
                    std::to_string(port))
                  .first,
              0);
    keepStationsOnLoopback();
    Process daemon({bin.string(), "--dir", station.string(), "--headless"},
                   root.path / "daemon.out");
    ASSERT_TRUE(waitFor([&] {
        return shell("'" + bin.string() + "' --dir '" + station.string() + "' query 0").second ==
               "312\n";
    })) << daemon.out();
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                    std::to_string(port) + "/about.html")
                  .second,
              "401");
    EXPECT_EQ(daemon.stop(), 0) << daemon.out();
    EXPECT_NE(daemon.out().find("Stopped"), std::string::npos) << daemon.out();

    // With the desktop's package unpacked beside it and a display, `zarnik` opens the window.
    if (!ZARNIK_HAS_DESKTOP) return;
    ASSERT_EQ(shell("dpkg-deb -x '" + desktopDeb.string() + "' '" + unpacked.string() + "'").first,
              0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Process window({bin.string(), "--dir", station.string()}, root.path / "window.out");
    ::unsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(waitFor([&] { return stationQuery(station, "query 0") == "312"; })) << window.out();
    EXPECT_EQ(window.stop(), 0) << window.out();
    EXPECT_NE(window.out().find("Closing down (Exit)"), std::string::npos) << window.out();
}

// The example alert rules load and behave as their own test cases say.
TEST(Operate, ExampleAlertRulesPassPromtool) {
    if (!have("promtool")) GTEST_SKIP() << "prometheus not installed";
    const std::string dir = (kExamples / "prometheus").string();
    const auto [crc, check] = shell("cd '" + dir + "' && promtool check rules zarnik-rules.yml");
    EXPECT_EQ(crc, 0) << check;
    EXPECT_NE(check.find("SUCCESS: 4 rules found"), std::string::npos) << check;
    const auto [trc, test] = shell("cd '" + dir + "' && promtool test rules zarnik-rules.test.yml");
    EXPECT_EQ(trc, 0) << test;
    EXPECT_NE(test.find("SUCCESS"), std::string::npos) << test;
}

// The running headless station's "/metrics" as promtool and a real Prometheus read it; the
// scraper logs in like any browser, since every page asks for the web password here. The same
// Prometheus loads the example alert rules, and answers every query of the example dashboard,
// whose metrics are all on the live page.
TEST(Operate, PrometheusScrapesTheStation) {
    if (!have("promtool") || !have("prometheus")) GTEST_SKIP() << "prometheus not installed";
    test::TempDir root("zarnik-prometheus-");
    test::StreamSim sim(
        "shoutcast listeners=12 max=100 bitrate=128\nshoutcast listeners=30 max=50 bitrate=64\n");
    const fs::path station = root.path / "station";
    fs::create_directories(station);
    const int port = test::freeLoopbackPort();
    std::ofstream(station / "znk.ini")
        << "[Configuration]\nWebAdminPort=" << port
        << "\nWebAdminUser=cGVlcg==\nWebAdminPass=czNjcmV0\nSos=TRUE\nTouchInterval=2\n";
    {
        std::ofstream pls(root.path / "list.pls");
        pls << "[playlist]\nFile1=http://" << sim.address(0) << "\nFile2=http://" << sim.address(1)
            << "\nNumberOfEntries=2\nVersion=2\n";
    }
    keepStationsOnLoopback();
    Process daemon(
        {ZARNIK_BINARY, "--dir", station.string(), "--headless", (root.path / "list.pls").string()},
        root.path / "daemon.out");
    ASSERT_TRUE(waitFor([&] { return stationQuery(station, "query 102 -1") == "42"; }))
        << daemon.out();

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
    EXPECT_NE(shell("curl -s -o /dev/null -w '%{http_code}' " + url).second.find("401"),
              std::string::npos);
    std::string metrics;
    ASSERT_TRUE(waitFor([&] {
        metrics = shell("curl -s -u peer:s3cret " + url).second;
        return metrics.find("\nzarnik_listeners 42\n") != std::string::npos;
    })) << metrics;
    {
        std::ofstream(root.path / "metrics.txt") << metrics;
        const auto [rc, out] =
            shell("promtool check metrics < '" + (root.path / "metrics.txt").string() + "'");
        EXPECT_EQ(rc, 0) << out << "\n" << metrics;
    }

    const int promPort = test::freeLoopbackPort();
    {
        std::ofstream cfg(root.path / "prometheus.yml");
        cfg << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
               "rule_files:\n  - '"
            << (kExamples / "prometheus" / "zarnik-rules.yml").string()
            << "'\n"
               "scrape_configs:\n  - job_name: zarnik\n    metrics_path: /metrics\n"
               "    basic_auth:\n      username: peer\n      password: s3cret\n"
               "    static_configs:\n      - targets: ['127.0.0.1:"
            << port << "']\n";
    }
    std::string program = shell("command -v prometheus").second;
    program.erase(program.find_last_not_of("\n") + 1);
    Process prometheus({program, "--config.file=" + (root.path / "prometheus.yml").string(),
                        "--storage.tsdb.path=" + (root.path / "tsdb").string(),
                        "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
                       root.path / "prometheus.out");
    const std::string api =
        "curl -s 'http://127.0.0.1:" + std::to_string(promPort) + "/api/v1/query?query=";
    std::string answer;
    const bool scraped = waitFor(
        [&] {
            answer = shell(api + "zarnik_listeners'").second;
            return answer.find(R"("value":[)") != std::string::npos;
        },
        Ms(90000), Ms(500));
    ASSERT_TRUE(scraped) << answer << "\n" << prometheus.out();
    EXPECT_NE(answer.find(R"(,")" + stationQuery(station, "query 102 -1") + R"("]})"),
              std::string::npos)
        << answer;
    // Every server is there with its labels, and the scrape itself went well.
    const std::string up = shell(api + "up%7Bjob%3D%22zarnik%22%7D'").second;
    EXPECT_NE(up.find(R"(,"1"]})"), std::string::npos) << up;
    const std::string online = shell(api + "sum(zarnik_server_online)'").second;
    EXPECT_NE(online.find(R"(,"2"]})"), std::string::npos) << online;

    // The alert rules are loaded and evaluate without errors; none fires on a healthy station.
    const std::string base = "curl -s 'http://127.0.0.1:" + std::to_string(promPort) + "/api/v1/";
    std::string rules;
    EXPECT_TRUE(waitFor(
        [&] {
            rules = shell(base + "rules'").second;
            return rules.find(R"("lastEvaluation":"0001)") == std::string::npos &&
                   rules.find("ZarnikServiceFailing") != std::string::npos;
        },
        Ms(30000), Ms(500)))
        << rules;
    for (const char* alert : {"ZarnikStationDown", "ZarnikServerOffline", "ZarnikListenersDropped",
                              "ZarnikServiceFailing"})
        EXPECT_NE(rules.find(std::string(R"("name":")") + alert + "\""), std::string::npos)
            << alert;
    EXPECT_EQ(rules.find(R"("health":"err)"), std::string::npos) << rules;
    EXPECT_EQ(rules.find(R"("health":"unknown)"), std::string::npos) << rules;
    EXPECT_EQ(rules.find(R"("state":"firing")"), std::string::npos) << rules;

    // The dashboard: every metric its queries name is on the live page, and each panel's query
    // runs; all but the one that lists offline servers (none here) return series.
    const auto dashboard = nlohmann::json::parse(
        readFile(kExamples / "grafana" / "zarnik-dashboard.json"), nullptr, false);
    ASSERT_TRUE(dashboard.is_object()) << "the dashboard is not valid JSON";
    ASSERT_TRUE(dashboard.contains("panels") && dashboard["panels"].is_array() &&
                !dashboard["panels"].empty());
    std::vector<std::string> queries;
    dashboardQueries(dashboard, queries);
    std::set<std::string> names;
    const std::regex metricName("zarnik_[a-z0-9_]+");
    for (const std::string& q : queries) {
        for (auto it = std::sregex_iterator(q.begin(), q.end(), metricName);
             it != std::sregex_iterator(); ++it)
            names.insert(it->str());
    }
    EXPECT_GE(names.size(), 8u);
    // The page once both servers are on it (the totals may come first).
    EXPECT_TRUE(waitFor([&] {
        metrics = shell("curl -s -u peer:s3cret " + url).second;
        return metrics.find("\nzarnik_servers 2\n") != std::string::npos;
    })) << metrics;
    for (const std::string& name : names) {
        EXPECT_TRUE(metrics.find("\n" + name + " ") != std::string::npos ||
                    metrics.find("\n" + name + "{") != std::string::npos)
            << name << " is not on the station's /metrics\n"
            << metrics;
    }
    int ran = 0;
    for (std::string q : queries) {
        if (q.find("label_values") != std::string::npos) continue;
        for (const auto& [var, value] : {std::pair<std::string, std::string>{"$job", "zarnik"},
                                         {"$instance", ".*"},
                                         {"$__rate_interval", "1m"}}) {
            for (std::size_t at; (at = q.find(var)) != std::string::npos;)
                q.replace(at, var.size(), value);
        }
        // A rate needs two scrapes in its window: asked again until it has them.
        std::string answer;
        const bool answered = waitFor(
            [&] {
                answer = shell(api + urlEncode(q) + "'").second;
                return answer.find(R"("status":"success")") != std::string::npos &&
                       (q.find("== 0") != std::string::npos ||
                        answer.find(R"("result":[{)") != std::string::npos);
            },
            Ms(30000), Ms(500));
        EXPECT_TRUE(answered) << q << "\n" << answer;
        ++ran;
    }
    EXPECT_GE(ran, 10);
    EXPECT_EQ(daemon.stop(), 0) << daemon.out();
}

}  // namespace
}  // namespace zarnik
