#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarnik::test {

// A socket bound to a port of the system's choosing on 127.0.0.1, listening with `backlog`
// (no listen when `backlog` is negative); -1 when any step failed. `port` receives the port.
inline int bindLoopback(int backlog, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// A loopback port the system had free a moment ago (nothing listens on it now); 0 when none
// could be had.
inline int freeLoopbackPort() {
    int port = 0;
    const int fd = bindLoopback(-1, &port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

}  // namespace zarnik::test
