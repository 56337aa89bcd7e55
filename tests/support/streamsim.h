// Test fixture: runs tools/streamsim with a config text and stops it when it goes out of scope.
//
//   zarnik::test::StreamSim sim("shoutcast listeners=12 max=100\nsteamcast path=live\n");
//   probe(sim.address(0));             // "127.0.0.1:PORT" of the first server
//   auto seen = sim.requests();        // what clients sent, in arrival order
//
// Config lines are `kind key=value ...` (tools/streamsim/README.md). Ports are found free at run
// time; the constructor returns once every server listens, or throws std::runtime_error with
// the simulator's own message.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.h"

namespace zarnik::test {

// One request as the simulator logged it.
struct SimRequest {
    int port = 0;
    std::string line;           // request line, e.g. "GET /status.xml HTTP/1.0"
    std::string authorization;  // value of the Authorization header ("Basic ..."), or empty
    std::string head;           // the whole request head as received, CR LF included
};

class StreamSim {
  public:
    using Ms = std::chrono::milliseconds;

    // `args` are extra command-line arguments (e.g. {"--vary", "1"}); `readyBound` is how long
    // to wait for all servers to listen.
    explicit StreamSim(std::string_view config, std::vector<std::string> args = {},
                       Ms readyBound = Ms(60000)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zarnik-streamsim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        {
            std::ofstream out(dir_ / "servers.conf", std::ios::binary);
            out << config;
        }
        start(std::move(args), readyBound);
    }

    ~StreamSim() { stop(); }
    StreamSim(const StreamSim&) = delete;
    StreamSim& operator=(const StreamSim&) = delete;

    int basePort() const { return basePort_; }
    size_t count() const { return count_; }
    int port(size_t i) const { return basePort_ + static_cast<int>(i); }
    std::string address(size_t i) const { return "127.0.0.1:" + std::to_string(port(i)); }
    pid_t pid() const { return pid_; }
    std::filesystem::path logPath() const { return dir_ / "requests.log"; }

    // Every request received so far, in arrival order (optionally only those to `port`).
    std::vector<SimRequest> requests(int onlyPort = 0) const {
        std::vector<SimRequest> out;
        std::ifstream in(logPath(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
                fields.push_back(line.substr(start, tab - start));
            }
            fields.push_back(line.substr(start));
            if (fields.size() != 4) continue;
            SimRequest r{std::atoi(fields[0].c_str()), unescape(fields[1]), unescape(fields[2]),
                         unescape(fields[3])};
            if (onlyPort == 0 || r.port == onlyPort) out.push_back(std::move(r));
        }
        return out;
    }

    // Waits until at least `n` requests are logged (for `onlyPort`, or all); false on timeout.
    bool waitForRequests(size_t n, int onlyPort = 0, Ms bound = Ms(30000)) const {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (requests(onlyPort).size() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(Ms(10));
        }
        return true;
    }

    // SIGTERM, then SIGKILL if it has not ended within `bound`. Returns the wait status.
    int stop(Ms bound = Ms(10000)) {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            status_ = waitBounded(bound);
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
                pid_ = -1;
            }
        }
        if (watchFd_ >= 0) {
            ::close(watchFd_);
            watchFd_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
        return status_;
    }

    // Sends `request` to `port` and returns everything read until the server closes, the
    // bound passes, or `limit` bytes have arrived.
    static std::string exchange(int port, std::string_view request, Ms bound = Ms(10000),
                                size_t limit = 1 << 20) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size())) {
            const auto until = std::chrono::steady_clock::now() + bound;
            char buf[4096];
            while (reply.size() < limit) {
                auto left =
                    std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
                ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r <= 0) break;
                reply.append(buf, static_cast<size_t>(r));
            }
        }
        ::close(fd);
        return reply;
    }

    // GET `target` from server `i` the way the probe asks (HTTP/1.0, no Host header).
    std::string get(size_t i, std::string_view target, std::string_view extraHeaders = {},
                    Ms bound = Ms(10000)) const {
        std::string request = "GET " + std::string(target) + " HTTP/1.0\r\n" +
                              std::string(extraHeaders) + "User-Agent: zarnik-test\r\n\r\n";
        return exchange(port(i), request, bound);
    }

  private:
    void start(std::vector<std::string> extra, Ms readyBound) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        watchFd_ = pipeFds[1];
        const std::string conf = (dir_ / "servers.conf").string();
        const std::string ready = (dir_ / "ready").string();
        const std::string out = (dir_ / "stdout").string();
        const std::string err = (dir_ / "stderr").string();
        std::vector<std::string> args = {STREAMSIM_BINARY,
                                         "--config",
                                         conf,
                                         "--base-port",
                                         "0",
                                         "--ready-file",
                                         ready,
                                         "--log",
                                         logPath().string(),
                                         "--watch-fd",
                                         "3"};
        args.insert(args.end(), extra.begin(), extra.end());

        // The simulator ends by itself when this process dies: it watches the pipe's read end
        // (as fd 3) and stops when the write end, held here, is gone.
        int rc = spawnLogged(std::move(args), out, err, pid_, pipeFds[0]);
        ::close(pipeFds[0]);
        if (rc != 0) {
            stop();
            throw std::runtime_error(std::string("cannot start streamsim: ") + std::strerror(rc));
        }
        const auto until = std::chrono::steady_clock::now() + readyBound;
        for (;;) {
            std::ifstream in(ready);
            std::string word;
            if (in >> word >> basePort_ >> count_ && word == "READY") return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string message = "streamsim exited before it was ready: " + readFile(err);
                stop();
                throw std::runtime_error(message);
            }
            if (std::chrono::steady_clock::now() > until) {
                std::string message = "streamsim not ready in time: " + readFile(err);
                stop();
                throw std::runtime_error(message);
            }
            std::this_thread::sleep_for(Ms(10));
        }
    }

    int waitBounded(Ms bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(Ms(5));
        }
        return status;
    }

    static std::string unescape(std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                out += text[i];
                continue;
            }
            char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        return out;
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int watchFd_ = -1;
    int status_ = 0;
    int basePort_ = 0;
    size_t count_ = 0;
};

}  // namespace zarnik::test
