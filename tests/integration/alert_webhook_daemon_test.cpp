// The daemon posts alerts to a real HTTP receiver (python3's http.server) when a streamsim
// server is stopped and started again, and none for a single lost check; over https through
// nginx only to a receiver whose certificate it trusts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>

#include "integration/icecast_fixture.h"
#include "integration/service_peers.h"
#include "integration/tls_proxy.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/streamsim.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_peers::slurp;

// Appends each POST as "content type<TAB>body" on a line of its own.
constexpr const char* kReceiver = R"(import http.server, sys
class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(sys.argv[2], 'ab') as f:
            f.write(self.headers.get('Content-Type', '').encode() + b'\t' + body + b'\n')
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b'ok')
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Hook)
open(sys.argv[3], 'w').close()
server.serve_forever()
)";

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The receiver on a free port of `work`, writing what it is posted to posts.txt.
struct Receiver {
    Child child;
    int port = test::freeLoopbackPort();
    fs::path posts;

    // Empty when it is listening, else why not.
    std::string start(const fs::path& work) {
        std::ofstream(work / "receiver.py") << kReceiver;
        posts = work / "posts.txt";
        const fs::path ready = work / "ready";
        test::spawnLogged({"/usr/bin/python3", (work / "receiver.py").string(),
                           std::to_string(port), posts.string(), ready.string()},
                          work / "receiver.out", work / "receiver.err", child.pid);
        if (child.pid <= 0) return "python3 did not start";
        if (!test::waitFor([&] { return fs::exists(ready); }, 30000ms))
            return "no receiver: " + slurp(work / "receiver.err");
        return {};
    }
};

// A headless daemon on a station folder, and the command line run against it.
struct Daemon {
    explicit Daemon(fs::path folder) : station(std::move(folder)) {}
    fs::path station;
    Child child;

    // False when it could not be started.
    bool start() {
        test::spawnLogged({ZARNIK_BINARY, "--dir", station.string(), "--headless"}, out(), err(),
                          child.pid);
        return child.pid > 0;
    }
    fs::path out() const { return station / "out.txt"; }
    fs::path err() const { return station / "err.txt"; }
    icecast_peer::ProgramResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {ZARNIK_BINARY, "--dir", station.string()});
        return icecast_peer::runProgram(args, 30s);
    }
    std::string status() const { return run({"status"}).out; }
};

TEST(AlertWebhookDaemon, OfflineAndBackOnlineArePostedAndOneLostCheckIsNot) {
    service_peers::TempDir work("zarnik-alerts-");
    const fs::path station = work.path() / "station";
    fs::create_directories(station);
    Receiver receiver;
    ASSERT_EQ(receiver.start(work.path()), "");
    const int receiverPort = receiver.port;
    const fs::path& posts = receiver.posts;

    const char* kServer = "shoutcast listeners=5 max=100\n";
    auto sim = std::make_unique<test::StreamSim>(kServer);
    const std::string simPort = std::to_string(sim->port(0));
    // A check every ten seconds: time enough, even on a busy machine, to see one lost check and
    // bring the server back before the next.
    std::ofstream(station / "znk.ini")
        << "[Configuration]\nTouchInterval=9\nSos=TRUE\nWebAdminPort=0\n"
        << "AlertWebhookUrl=http://127.0.0.1:" << receiverPort << "/hooks/zarnik\n"
        << "AlertAfterChecks=2\n";

    Daemon daemon(station);
    ASSERT_TRUE(daemon.start());
    auto run = [&](std::vector<std::string> args) { return daemon.run(std::move(args)); };
    auto status = [&] { return daemon.status(); };
    auto statusShows = [&](const std::string& text) {
        return test::waitFor([&] { return status().find(text) != std::string::npos; }, 60000ms);
    };
    ASSERT_TRUE(statusShows("Logging: on")) << slurp(daemon.out()) << slurp(daemon.err());
    ASSERT_EQ(run({"add", sim->address(0)}).exitCode, 0);
    ASSERT_TRUE(statusShows("Listeners: 5/100")) << status();
    EXPECT_NE(status().find("Last alert: -\n"), std::string::npos) << status();

    // One lost check: the server is back before the next one.
    sim.reset();
    ASSERT_TRUE(statusShows("Listeners: 0/")) << status();
    sim = std::make_unique<test::StreamSim>(kServer,
                                            std::vector<std::string>{"--base-port", simPort});
    ASSERT_TRUE(statusShows("Listeners: 5/100")) << status();
    // One more check to be sure that nothing was on its way.
    const std::string checks = [&] {
        const std::string s = status();
        const auto at = s.find("Checks: ") + 8;
        return s.substr(at, s.find('\n', at) - at);
    }();
    ASSERT_TRUE(statusShows("Checks: " + std::to_string(std::stoi(checks) + 1) + "\n"));
    EXPECT_EQ(slurp(posts), "");

    // Down for good: one "offline" post after the second failed check...
    sim.reset();
    ASSERT_TRUE(test::waitFor([&] { return slurp(posts).find("\"offline\"") != std::string::npos; },
                              60000ms))
        << slurp(posts);
    const std::string offline = slurp(posts);
    EXPECT_EQ(offline.rfind("application/json\t{\"text\":\"Zarnik: ", 0), 0u) << offline;
    EXPECT_NE(offline.find("is offline (2 failed checks in a row).\",\"event\":\"offline\","
                           "\"server\":\"127.0.0.1:" +
                           simPort + "\",\"status\":\"Offline\",\"listeners\":null,\"time\":\""),
              std::string::npos)
        << offline;
    EXPECT_TRUE(statusShows("is offline (2 failed checks in a row). -> delivered")) << status();

    // ...and one "online" post once it answers again.
    sim = std::make_unique<test::StreamSim>(kServer,
                                            std::vector<std::string>{"--base-port", simPort});
    ASSERT_TRUE(test::waitFor([&] { return slurp(posts).find("\"online\"") != std::string::npos; },
                              60000ms))
        << slurp(posts);
    const std::string all = slurp(posts);
    EXPECT_NE(all.find("is back online with 5 listeners.\",\"event\":\"online\",\"server\":"
                       "\"127.0.0.1:" +
                       simPort + "\",\"status\":\"Online\",\"listeners\":5,"),
              std::string::npos)
        << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all;
}

// An https receiver (nginx ending TLS with a certificate made by the test, in front of the
// receiver): the alert is delivered with that certificate in TlsCaFile, and without it the
// post is refused by the certificate check and nothing reaches the receiver.
TEST(AlertWebhookDaemon, HttpsReceiverIsTrustedOnlyThroughTlsCaFile) {
    service_peers::TempDir work("zarnik-alerts-tls-");
    Receiver receiver;
    ASSERT_EQ(receiver.start(work.path()), "");
    icecast_peer::TlsProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.start(receiver.port, &error)) << error;
    // Nothing listens there: the server is offline at its first check.
    const int closedPort = test::freeLoopbackPort();

    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "with TlsCaFile" : "without TlsCaFile");
        const fs::path station = work.path() / (trusted ? "trusted" : "untrusted");
        fs::create_directories(station);
        std::ofstream ini(station / "znk.ini");
        ini << "[Configuration]\nTouchInterval=2\nSos=TRUE\nWebAdminPort=0\n"
            << "AlertWebhookUrl=https://localhost:" << proxy.port() << "/hooks/zarnik\n"
            << "AlertAfterChecks=1\n";
        if (trusted) ini << "TlsCaFile=" << proxy.certificate() << "\n";
        ini.close();

        Daemon daemon(station);
        ASSERT_TRUE(daemon.start());
        auto run = [&](std::vector<std::string> args) { return daemon.run(std::move(args)); };
        auto status = [&] { return daemon.status(); };
        ASSERT_TRUE(test::waitFor([&] { return status().find("Logging: on") != std::string::npos; },
                                  60000ms))
            << slurp(daemon.out()) << slurp(daemon.err());
        ASSERT_EQ(run({"add", "127.0.0.1:" + std::to_string(closedPort)}).exitCode, 0);

        const std::string expected = trusted ? "is offline (1 failed check). -> delivered"
                                             : "-> failed (TLS: certificate not trusted)";
        EXPECT_TRUE(
            test::waitFor([&] { return status().find(expected) != std::string::npos; }, 60000ms))
            << status();
        if (trusted) {
            const std::string posted = slurp(receiver.posts);
            EXPECT_NE(posted.find("application/json\t{\"text\":\"Zarnik: 127.0.0.1:" +
                                  std::to_string(closedPort) + " is offline"),
                      std::string::npos)
                << posted;
        } else {
            EXPECT_EQ(slurp(receiver.posts), "");
        }
    }
}

}  // namespace
}  // namespace zarnik
