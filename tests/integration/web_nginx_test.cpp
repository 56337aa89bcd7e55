// The web service behind nginx speaking HTTP/2 to the client: nginx passes the client's header
// names in lower case, and the operator's password and keep-alive must work all the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "integration/icecast_fixture.h"
#include "model/server_list.h"
#include "model/station_dir.h"
#include "model/station_files.h"
#include "support/http_client.h"
#include "support/zarnik_process.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using icecast_peer::ChildProcess;
using icecast_peer::findExecutable;
using icecast_peer::runProgram;

TEST(WebBehindNginx, PasswordAndKeepAliveOverHttp2) {
    // The test is skipped, not failed, when either tool is missing from PATH.
    const std::string nginx = findExecutable("nginx");
    const std::string curl = findExecutable("curl");
    if (nginx.empty() || curl.empty()) GTEST_SKIP() << "nginx or curl is not installed";
    icecast_peer::TempDir dir("zarnik-nginx-h2-");
    const fs::path station = dir.path() / "station";
    fs::create_directories(station);
    const int webPort = icecast_peer::freeLoopbackPort();
    {
        // Settings and an empty session are saved before the daemon starts, so it reads the
        // operator's user, password and web port at launch.
        const StationDir sd(station);
        AppSettings s;
        s.WebAdminPort = webPort;
        s.WebAdminUser = "op";
        s.WebAdminPass = "Op-pass-1234";
        s.WebAdminAuthorizeAll = true;
        ASSERT_TRUE(saveSettings(sd, s));
        ServerList list;
        ListTotals totals;
        saveSession(sd, s, list, totals, {});
    }
    ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
    test::ZarnikProcess daemon(dir.path(), {"--dir", station.string(), "--headless"});
    ::unsetenv("ZARNIK_WEB_ADDRESS");
    // The daemon's stderr is shown if its web port never answers.
    ASSERT_TRUE(test::waitFor([&] { return test::Client(webPort).ok(); })) << daemon.err();

    // h2c on loopback; the upstream's Connection header comes back to the client as its own.
    const int port = icecast_peer::freeLoopbackPort();
    {
        // listen with http2 and no ssl gives cleartext HTTP/2 (h2c); proxy_set_header sends a
        // keep-alive Connection header upstream, and add_header copies the upstream's Connection
        // reply into X-Upstream-Connection, since HTTP/2 carries no Connection header.
        std::ofstream conf(dir.path() / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\n"
             << "pid " << (dir.path() / "nginx.pid").string() << ";\n"
             << "error_log " << (dir.path() / "error.log").string() << ";\n"
             << "events {}\nhttp {\n  access_log off;\n"
             << "  client_body_temp_path " << dir.path().string() << ";\n"
             << "  proxy_temp_path " << dir.path().string() << ";\n"
             << "  server {\n    listen 127.0.0.1:" << port << " http2;\n"
             << "    location / {\n      proxy_pass http://127.0.0.1:" << webPort << ";\n"
             << "      proxy_set_header connection \"keep-alive\";\n"
             << "      add_header X-Upstream-Connection $upstream_http_connection;\n"
             << "    }\n  }\n}\n";
    }
    ChildProcess proxy;
    std::string error;
    ASSERT_TRUE(
        proxy.start({nginx, "-p", dir.path().string(), "-e", (dir.path() / "error.log").string(),
                     "-c", (dir.path() / "nginx.conf").string()},
                    dir.path() / "nginx.out", &error))
        << error;
    // The wait ends either when the port answers or when nginx exits; the next assert tells these
    // apart and shows error.log.
    ASSERT_TRUE(test::waitFor([&] { return test::Client(port).ok() || !proxy.running(); }));
    ASSERT_TRUE(proxy.running()) << test::readFile(dir.path() / "error.log");

    auto fetch = [&](const std::string& user) {
        // --http2-prior-knowledge makes curl speak HTTP/2 from the first byte, with no Upgrade,
        // and -i puts the status line and headers in the output that is checked.
        std::vector<std::string> argv{curl, "-s", "-i", "--http2-prior-knowledge"};
        // An empty user means no -u, so the request carries no credentials at all.
        if (!user.empty()) argv.insert(argv.end(), {"-u", user});
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + "/admin.cgi");
        return runProgram(argv, 30s).out;
    };
    const std::string right = fetch("op:Op-pass-1234");
    // rfind(..., 0) == 0 checks that the reply starts with this status line.
    EXPECT_EQ(right.rfind("HTTP/2 200", 0), 0u) << right;
    // The header name comes in lower case, as HTTP/2 sends it, and the value is the daemon's own
    // spelling, so the daemon did answer the keep-alive request with keep-alive.
    EXPECT_NE(right.find("x-upstream-connection: Keep-Alive\r\n"), std::string::npos) << right;
    // Both a wrong password and no credentials must be refused with 401.
    for (const char* user : {"op:wrong-pass-1", ""}) {
        const std::string refused = fetch(std::string(user));
        EXPECT_EQ(refused.rfind("HTTP/2 401", 0), 0u) << user << "\n" << refused;
    }
}

}  // namespace
}  // namespace zarnik
