/*
 * Starts PHP's built-in web server and a pyftpdlib FTP server as child processes on loopback for
 * tests. Each peer's start checks that its interpreter is present, makes its root folder, then
 * gives startOnFreePort a lambda that builds the command line for a given port. startOnFreePort
 * picks a free port, launches the child with its output in a log file, and polls until the port
 * answers or the child exits, trying up to three ports. log() returns that file through slurp.
 */
#include "integration/service_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zarnik::service_peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first line the peer on `port` sends, or whether it accepts at all when `greeting` is off.
bool answers(int port, bool greeting) {
    // True only if a loopback connect succeeds and, when `greeting` is set, at least one byte then
    // arrives; a close (0) or a timeout (-1) from recv counts as no answer.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok && greeting) {
        // The 2-second receive timeout stops a peer that accepts but stays silent from holding up
        // the poll for longer.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ok = ::recv(fd, buf, sizeof buf, 0) > 0;
    }
    ::close(fd);
    return ok;
}

// Starts `argv` (with the port put in by `make`) until one free port works; the peer has its
// own log file.
template <class Make>
bool startOnFreePort(ChildProcess& process, int& port, const fs::path& log, bool greeting,
                     Make make, std::string* error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = icecast_peer::freeLoopbackPort();
        if (!process.start(make(port), log, error)) return false;
        // The predicate also ends when the child exits, so a crash is seen at once rather than
        // after 15s; the running() check then tells a real answer from an exit.
        if (icecast_peer::waitFor([&] { return !process.running() || answers(port, greeting); },
                                  15s) &&
            process.running())
            return true;
        // The child that exited or never answered is stopped before the next port is tried.
        process.stop();
    }
    *error = "the peer did not start: " + slurp(log);
    return false;
}

}  // namespace

std::string slurp(const fs::path& file) {
    // A file that can't be opened gives an empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PhpPeer::start(std::string* error, bool withExamples) {
    const std::string php = icecast_peer::findExecutable("php");
    if (php.empty()) {
        *error = "php is not installed (Debian php-cli)";
        return false;
    }
    fs::create_directories(root());
    if (withExamples) {
        for (const char* name : {"zarnik_script.php", "tch.php"})
            fs::copy_file(fs::path(ZARNIK_SOURCE_DIR) / "examples" / name, root() / name,
                          fs::copy_options::overwrite_existing);
    }
    // `greeting` is false because an HTTP server sends nothing until it gets a request.
    return startOnFreePort(
        process_, port_, dir_.path() / "php.log", false,
        [&](int port) {
            // -S binds the server to the port, and -t makes root() the folder that scripts are
            // served from.
            return std::vector<std::string>{php, "-S", "127.0.0.1:" + std::to_string(port), "-t",
                                            root().string()};
        },
        error);
}

void PhpPeer::write(const std::string& name, const std::string& text) const {
    std::ofstream(root() / name, std::ios::binary) << text;
}

std::string PhpPeer::log() const {
    return slurp(dir_.path() / "php.log");
}

bool FtpPeer::start(const std::string& user, const std::string& password, std::string* error) {
    // Debian's own interpreter: a python3 earlier on PATH may lack Debian's modules.
    const std::string python = "/usr/bin/python3";
    // Both the interpreter and an importable pyftpdlib are required; the import check has 30s to
    // finish.
    if (::access(python.c_str(), X_OK) != 0 ||
        icecast_peer::runProgram({python, "-c", "import pyftpdlib"}, 30s).exitCode != 0) {
        *error = "pyftpdlib is not installed (Debian python3-pyftpdlib)";
        return false;
    }
    fs::create_directories(root());
    // `greeting` is true, so the FTP server must send its greeting on connect before start
    // succeeds.
    return startOnFreePort(
        process_, port_, dir_.path() / "ftp.log", true,
        [&](int port) {
            // -w makes root() writable for the given user and password.
            return std::vector<std::string>{
                python, "-m", "pyftpdlib",     "-i", "127.0.0.1", "-p", std::to_string(port),
                "-w",   "-d", root().string(), "-u", user,        "-P", password};
        },
        error);
}

std::string FtpPeer::log() const {
    return slurp(dir_.path() / "ftp.log");
}

}  // namespace zarnik::service_peers
