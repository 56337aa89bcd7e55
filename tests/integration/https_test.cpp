// `zarnik probe https://...` against a real Icecast 2 behind nginx, which ends TLS with a
// certificate this test makes (`openssl req`) and passes the bytes on to Icecast unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "integration/icecast_fixture.h"
#include "integration/json_reader.h"

namespace zarnik::icecast_peer {
namespace {

using namespace std::chrono_literals;

struct Probed {
    ProgramResult run;
    json::Value result;

    std::string field(const std::string& name) const {
        const json::Value* v = result.get(name);
        return v && v->kind == json::Value::Kind::String ? v->text : "<missing " + name + ">";
    }
    std::string statusCell() const {
        const json::Value* v = result.get("cells");
        return v && v->items.size() > 3 ? v->items[3].text : "<no cells>";
    }
    std::string describe() const { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }
};

// One `zarnik probe ADDRESS --json` in a fresh station whose znk.ini holds `configuration`
// lines and the admin credentials of ADDRESS.
Probed probe(const std::string& address, const IcecastPeer& icecast,
             const std::string& configuration = "", const std::string& stationCa = "") {
    TempDir station("zarnik-station-");
    if (!stationCa.empty()) std::filesystem::copy_file(stationCa, station.path() / "radio-ca.pem");
    {
        std::ofstream ini(station.path() / "znk.ini");
        ini << "[Configuration]\nTouchInterval=10\nWebAdminPort=0\n" << configuration;
        ini << "[AuthList]\n"
            << address << "_USER=" << icecast.adminUser() << "\n"
            << address << "_PASS=" << icecast.adminPassword() << "\n";
    }
    Probed p;
    p.run = runProgram(
        {ZARNIK_BINARY, "--dir", station.path().string(), "probe", address, "--json"}, 60s);
    if (auto v = json::Reader::parse(p.run.out)) p.result = std::move(*v);
    return p;
}

// nginx on a free loopback port, ending TLS and passing the connection on to `targetPort`.
class TlsProxy {
  public:
    bool start(int targetPort, std::string* error) {
        const auto dir = dir_.path();
        const ProgramResult cert = runProgram(
            {findExecutable("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
            60s);
        if (cert.exitCode != 0) {
            *error = "openssl req failed: " + cert.err;
            return false;
        }
        port_ = freeLoopbackPort();
        {
            std::ofstream conf(dir / "nginx.conf");
            conf << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
                    "daemon off;\nmaster_process off;\n"
                 << "pid " << (dir / "nginx.pid").string() << ";\n"
                 << "error_log " << (dir / "error.log").string() << ";\n"
                 << "events {}\nstream {\n  server {\n"
                 << "    listen 127.0.0.1:" << port_ << " ssl;\n"
                 << "    ssl_certificate " << (dir / "cert.pem").string() << ";\n"
                 << "    ssl_certificate_key " << (dir / "key.pem").string() << ";\n"
                 << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
                 << "    proxy_pass 127.0.0.1:" << targetPort << ";\n  }\n}\n";
        }
        const std::string nginx = findExecutable("nginx");
        if (nginx.empty()) {
            *error = "nginx is not installed";
            return false;
        }
        if (!process_.start({nginx, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                             (dir / "nginx.conf").string()},
                            dir / "nginx.out", error)) {
            return false;
        }
        if (!waitFor([&] { return listening() || !process_.running(); }, 20s)) {
            *error = "nginx did not listen";
            return false;
        }
        if (!process_.running()) {
            std::ifstream log(dir / "error.log");
            *error = "nginx ended: " + std::string(std::istreambuf_iterator<char>(log), {});
            return false;
        }
        return true;
    }

    int port() const { return port_; }
    std::string certificate() const { return (dir_.path() / "cert.pem").string(); }

  private:
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    TempDir dir_{"zarnik-nginx-"};
    ChildProcess process_;
    int port_ = 0;
};

TEST(HttpsProbe, ReadsIcecastBehindTlsAsOverPlainHttp) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({}, &error)) << error;
    TlsProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const Probed plain = probe(icecast.address(), icecast);
    ASSERT_EQ(plain.field("status"), "Online") << plain.describe();

    const std::string address =
        "https://localhost:" + std::to_string(proxy.port()) + "/" + icecast.options().mount;
    const Probed tls = probe(address, icecast, "TlsCaFile=" + proxy.certificate() + "\n");
    EXPECT_EQ(tls.run.exitCode, 0) << tls.describe();
    EXPECT_EQ(tls.field("status"), "Online") << tls.describe();
    EXPECT_EQ(tls.field("serverType"), "Icecast2");
    for (const char* name : {"bitrate", "description", "currentSong"}) {
        EXPECT_EQ(tls.field(name), plain.field(name)) << name << "\n" << tls.describe();
    }
    // The one listener, and up to two more while Icecast's statistics still count each probe's
    // own first request to the mount.
    const std::string listeners = tls.field("listeners");
    EXPECT_TRUE(listeners == "1" || listeners == "2" || listeners == "3") << tls.describe();
    EXPECT_EQ(tls.statusCell(), "Online");

    // A relative CA file lies in the station directory, wherever the program was started.
    const Probed relative =
        probe(address, icecast, "TlsCaFile=radio-ca.pem\n", proxy.certificate());
    EXPECT_EQ(relative.field("status"), "Online") << relative.describe();
}

TEST(HttpsProbe, AnUntrustedCertificateGivesAClearStatusAndNoData) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.listener = false}, &error)) << error;
    TlsProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const std::string port = std::to_string(proxy.port());
    struct Case {
        const char* name;
        std::string address, configuration, statusCell;
    } cases[] = {
        {"no CA file named", "https://localhost:" + port + "/stream", "",
         "Offline (TLS: certificate not trusted)"},
        // Trusted, but issued for a name, not for the address asked for.
        {"another name", "https://127.0.0.1:" + port + "/stream",
         "TlsCaFile=" + proxy.certificate() + "\n",
         "Offline (TLS: certificate names another host)"},
        {"CA file missing", "https://localhost:" + port + "/stream",
         "TlsCaFile=/nonexistent/ca.pem\n", "Offline (TLS: CA file not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probed p = probe(c.address, icecast, c.configuration);
        EXPECT_EQ(p.statusCell(), c.statusCell) << p.describe();
        EXPECT_EQ(p.field("status"), "Offline");
        EXPECT_EQ(p.field("lastError"), c.statusCell.substr(9, c.statusCell.size() - 10));
        EXPECT_EQ(p.field("listeners"), "");
        EXPECT_EQ(p.field("description"), "");
        EXPECT_EQ(p.field("currentSong"), "");
    }
}

}  // namespace
}  // namespace zarnik::icecast_peer
