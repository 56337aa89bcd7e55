// Operating a station: the installed binary and its unit file, and the metrics page read by
// promtool and scraped by a real Prometheus.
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
#include <string>
#include <vector>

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

TEST(Operate, InstalledBinaryRunsANewStationAndItsUnitVerifies) {
    test::TempDir root("zarnik-install-");
    const fs::path prefix = root.path / "prefix";
    const auto [rc, log] = shell("cmake --install '" + std::string(ZARNIK_BUILD_DIR) +
                                 "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(rc, 0) << log;
    const fs::path bin = prefix / "bin" / "zarnik";
    const fs::path examples = prefix / "share" / "zarnik" / "examples";
    ASSERT_EQ(::access(bin.c_str(), X_OK), 0) << log;
    for (const char* f : {"README.md", "zarnik_script.php", "tch.php", "zarnik.service"})
        EXPECT_TRUE(fs::exists(examples / f)) << f;
    const std::string unit = readFile(examples / "zarnik.service");
    EXPECT_NE(unit.find("\nExecStart=" + bin.string() + " --dir /var/lib/zarnik --headless\n"),
              std::string::npos)
        << unit;

    // The unit as installed: it names a binary that exists, so verify sees the whole of it.
    if (have("systemd-analyze")) {
        const auto [vrc, vout] =
            shell("systemd-analyze verify '" + (examples / "zarnik.service").string() + "'");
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

// The running headless station's "/metrics" as promtool and a real Prometheus read it; the
// scraper logs in like any browser, since every page asks for the web password here.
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
        cfg << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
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
    EXPECT_EQ(daemon.stop(), 0) << daemon.out();
}

}  // namespace
}  // namespace zarnik
