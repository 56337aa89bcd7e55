/*
 * Runs nginx as a TLS-ending stream proxy in front of a plain loopback port. start makes a
 * self-signed "localhost" certificate with openssl in the proxy's temp folder, writes an nginx
 * config that uses it and forwards to `targetPort`, launches nginx in the foreground, then polls
 * until its port accepts connections or nginx exits. An exit is reported with the contents of
 * error.log.
 */
#include "integration/tls_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zarnik::icecast_peer {

using namespace std::chrono_literals;

bool makeLocalhostCertificate(const std::filesystem::path& dir, std::string* error) {
    // -nodes leaves the key unencrypted, so nginx loads it without a passphrase; the
    // subjectAltName lets clients match the name "localhost".
    const ProgramResult cert = runProgram(
        {findExecutable("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
        60s);
    if (cert.exitCode != 0) {
        *error = "openssl req failed: " + cert.err;
        return false;
    }
    return true;
}

bool TlsProxy::start(int targetPort, std::string* error) {
    const auto dir = dir_.path();
    if (!makeLocalhostCertificate(dir, error)) return false;
    // The port is picked before the config is written, because the config embeds it.
    port_ = freeLoopbackPort();
    {
        std::ofstream conf(dir / "nginx.conf");
        // daemon off and master_process off keep nginx in one foreground process that ChildProcess
        // can watch and stop; the stream module is loaded because the stream block needs it.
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
    // -p sets the prefix folder, and -e sends startup errors to error.log before the config is
    // read.
    if (!process_.start({nginx, "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                         (dir / "nginx.conf").string()},
                        dir / "nginx.out", error)) {
        return false;
    }
    if (!waitFor([&] { return listening() || !process_.running(); }, 20s)) {
        *error = "nginx did not listen";
        return false;
    }
    // waitFor may have ended because nginx exited rather than because it listened, so this check
    // tells the two apart.
    if (!process_.running()) {
        std::ifstream log(dir / "error.log");
        *error = "nginx ended: " + std::string(std::istreambuf_iterator<char>(log), {});
        return false;
    }
    return true;
}

bool TlsProxy::listening() const {
    // A plain TCP connect with no TLS handshake: success only shows that nginx has bound the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace zarnik::icecast_peer
