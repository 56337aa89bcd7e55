#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zarnik::test {

// A socket bound to `requested` on 127.0.0.1 (0: a port of the system's choosing), listening
// with `backlog` (no listen when `backlog` is negative); -1 when any step failed. `port`
// receives the port.
inline int bindLoopbackAt(int requested, int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(requested));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog >= 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

inline int bindLoopback(int backlog, int* port) {
    return bindLoopbackAt(0, backlog, port);
}

// A loopback port that was free a moment ago (nothing listens on it now); 0 when none could be
// had. It is taken below the system's range for outgoing connections: a port from that range
// can be handed to another test's client socket before the server meant for it binds it, and
// the server then fails with "address already in use".
inline int freeLoopbackPort() {
    int low = 32768;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = 32768;
        std::fclose(f);
    }
    constexpr int kFloor = 10000;
    int port = 0;
    if (low - kFloor >= 1000) {
        static std::atomic<unsigned> calls{0};
        std::mt19937 pick(std::random_device{}() ^ (calls.fetch_add(1) * 2654435761u));
        std::uniform_int_distribution<int> any(kFloor, low - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int fd = bindLoopbackAt(any(pick), -1, &port);
            if (fd >= 0) {
                ::close(fd);
                return port;
            }
        }
    }
    const int fd = bindLoopback(-1, &port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

}  // namespace zarnik::test
