#pragma once

// A raw HTTP client on loopback that shows exactly the bytes a browser would get; for tests and
// benchmarks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "model/text.h"

namespace zarnik::test {

// A connected loopback socket; closed by the destructor.
class Client {
  public:
    // `receiveBuffer` > 0 makes a slow reader: a small window, set before connecting.
    // `from` is the loopback address to connect from (another client as the server sees it).
    explicit Client(int port, int receiveBuffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads what arrives within `boundMs`; stops at the end of the stream.
    std::string readUntilClosed(int boundMs = 10000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!waitReadable(until)) break;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Reads one whole reply (its header block and Content-Length bytes).
    std::string readReply(int boundMs = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            const std::size_t head = pending_.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::string len =
                    extractBetween(pending_.substr(0, head + 2), "Content-Length: ", "\r\n", 0);
                const std::size_t want = head + 4 + std::strtoul(len.c_str(), nullptr, 10);
                if (pending_.size() >= want) {
                    std::string reply = pending_.substr(0, want);
                    pending_.erase(0, want);
                    return reply;
                }
            }
            if (!waitReadable(until)) return pending_;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return std::exchange(pending_, {});
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // True when the server closes the connection within `boundMs` (nothing else arriving).
    bool closedWithin(int boundMs) {
        if (closed_) return true;
        readUntilClosed(boundMs);
        return closed_;
    }

  private:
    bool waitReadable(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(left)) > 0;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

// One request on a new connection; the whole reply up to the close.
inline std::string fetchRaw(int port, const std::string& request) {
    Client c(port);
    c.send(request);
    return c.readUntilClosed();
}

inline std::string get(int port, const std::string& target, const std::string& headers = "") {
    return fetchRaw(port, "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
}

inline std::string bodyOf(const std::string& reply) {
    const std::size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

inline std::string statusOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

}  // namespace zarnik::test
