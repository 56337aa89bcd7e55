// `zarnik probe` against a real Icecast 2 behind nginx as operators deploy it: an HTTP reverse
// proxy (`proxy_pass`), with and without `proxy_pass_header Server`, and nginx ending TLS in front
// of the same proxy. Each address is read with and without the admin password and must give the
// listeners, description and song of the direct address, a song holding "&" decoded once.
//
// What nginx (1.22) does on the way, and what the probe relies on:
// - Replies go out as "HTTP/1.1 ..." and, for documents, often with "Transfer-Encoding: chunked"
//   (Icecast closes after its body, so nginx does not know a length to give).
// - Without `proxy_pass_header Server` the Server header is nginx's own ("nginx/1.22.1").
// - A back end that does not answer gives nginx's "502 Bad Gateway".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "integration/icecast_fixture.h"
#include "integration/probe_once.h"
#include "integration/tls_proxy.h"

namespace zarnik::icecast_peer {
namespace {

using namespace std::chrono_literals;

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// nginx on free loopback ports as an HTTP reverse proxy to `targetPort`: one plain server, one
// passing the back end's Server header on, and one ending TLS with a certificate made here.
class HttpProxy {
  public:
    bool start(int targetPort, std::string* error) {
        const auto dir = dir_.path();
        if (!makeLocalhostCertificate(dir, error)) return false;
        plain_ = freeLoopbackPort();
        passing_ = freeLoopbackPort();
        tls_ = freeLoopbackPort();
        down_ = freeLoopbackPort();
        const std::string d = dir.string();
        const std::string pass =
            "    location / { proxy_pass http://127.0.0.1:" + std::to_string(targetPort) +
            "; proxy_buffering off; }\n";
        {
            std::ofstream conf(dir / "nginx.conf");
            conf << "daemon off;\nmaster_process off;\n"
                 << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
                 << "events {}\nhttp {\n  access_log off;\n"
                 << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
                 << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                 << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
                 << "  server {\n    listen 127.0.0.1:" << plain_ << ";\n"
                 << pass << "  }\n"
                 << "  server {\n    listen 127.0.0.1:" << passing_ << ";\n"
                 << "    proxy_pass_header Server;\n"
                 << pass << "  }\n"
                 << "  server {\n    listen 127.0.0.1:" << tls_ << " ssl;\n"
                 << "    ssl_certificate " << d << "/cert.pem;\n"
                 << "    ssl_certificate_key " << d << "/key.pem;\n"
                 << pass
                 << "  }\n"
                 // A back end that is gone: nothing listens on the proxy's own free port.
                 << "  server {\n    listen 127.0.0.1:" << down_ << ";\n"
                 << "    location / { proxy_pass http://127.0.0.1:" << freeLoopbackPort()
                 << "; }\n  }\n"
                 << "}\n";
        }
        const std::string nginx = findExecutable("nginx");
        if (nginx.empty()) {
            *error = "nginx is not installed";
            return false;
        }
        if (!process_.start({nginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                            dir / "nginx.out", error)) {
            return false;
        }
        auto all = [&] {
            return listening(plain_) && listening(passing_) && listening(tls_) && listening(down_);
        };
        if (!waitFor([&] { return all() || !process_.running(); }, 20s) || !process_.running()) {
            std::ifstream log(dir / "error.log");
            *error = "nginx did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
            return false;
        }
        return true;
    }

    int plainPort() const { return plain_; }
    int passingPort() const { return passing_; }
    int tlsPort() const { return tls_; }
    int downPort() const { return down_; }
    std::string certificate() const { return (dir_.path() / "cert.pem").string(); }

  private:
    TempDir dir_{"zarnik-nginx-"};
    ChildProcess process_;
    int plain_ = 0, passing_ = 0, tls_ = 0, down_ = 0;
};

// The listeners: the one listener, and up to two more while Icecast's statistics still count the
// probes' own first requests to the mount.
bool plausibleListeners(const std::string& seen) {
    return seen == "1" || seen == "2" || seen == "3";
}

TEST(IcecastBehindNginx, ReadsAsDirectWithAndWithoutThePassword) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.song = "Tom & Jerry - Cat & Mouse"}, &error)) << error;
    HttpProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const std::string mount = "/" + icecast.options().mount;
    const std::string tlsConfig = "TlsCaFile=" + proxy.certificate() + "\n";
    struct Case {
        const char* name;
        std::string address, configuration;
    } cases[] = {
        {"direct", icecast.address(), ""},
        {"proxy_pass", "127.0.0.1:" + std::to_string(proxy.plainPort()) + mount, ""},
        {"proxy_pass with its Server header passed on",
         "127.0.0.1:" + std::to_string(proxy.passingPort()) + mount, ""},
        {"nginx ending TLS", "https://localhost:" + std::to_string(proxy.tlsPort()) + mount,
         tlsConfig},
    };
    for (const Case& c : cases) {
        for (bool password : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (password ? ", admin password" : ", no password"));
            const Probed p =
                probe(c.address, {.configuration = c.configuration,
                                  .authList = password ? credentials(c.address, icecast)
                                                       : std::vector<std::string>{}});
            EXPECT_EQ(p.run.exitCode, 0) << p.describe();
            EXPECT_EQ(p.statusCell(), "Online") << p.describe();
            EXPECT_EQ(p.field("serverType"), "Icecast2") << p.describe();
            EXPECT_TRUE(plausibleListeners(p.field("listeners"))) << p.describe();
            EXPECT_EQ(p.field("description"), "Zarnik Test FM") << p.describe();
            EXPECT_EQ(p.field("currentSong"), "Tom & Jerry - Cat & Mouse") << p.describe();
            EXPECT_EQ(p.field("bitrate"), "128") << p.describe();
        }
    }
}

TEST(IcecastBehindNginx, AProxyWithoutItsBackEndIsOfflineWithItsCode) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.listener = false}, &error)) << error;
    HttpProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const std::string down = "127.0.0.1:" + std::to_string(proxy.downPort()) + "/stream";
    for (bool password : {true, false}) {
        SCOPED_TRACE(password ? "admin password" : "no password");
        const Probed p = probe(
            down, {.authList = password ? credentials(down, icecast) : std::vector<std::string>{}});
        EXPECT_EQ(p.statusCell(), "Offline (502 Bad Gateway)") << p.describe();
        EXPECT_EQ(p.field("status"), "Offline");
        EXPECT_EQ(p.field("lastError"), "502 Bad Gateway");
        EXPECT_EQ(p.field("listeners"), "");
    }
}

}  // namespace
}  // namespace zarnik::icecast_peer
