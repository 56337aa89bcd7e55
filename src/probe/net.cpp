#include "probe/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "probe/cancel_token.h"

namespace zarnik {

Deadline deadlineIn(int seconds) {
    if (seconds < 0) return kNoDeadline;
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool deadlinePassed(Deadline deadline) {
    return deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline;
}

namespace {

bool isCancelled(const CancelToken* cancel) {
    return cancel && cancel->cancelled();
}

// Waits for `events` on the socket until `deadline`: 1 ready, 0 time-out, -1 error or
// cancellation. A token attached to the socket wakes the poll by shutting the socket down (also
// when that came before connect: the socket then polls as hung up at once). Any other token is
// only checked, so then the wait goes in short slices.
int waitFor(const Socket& s, short events, Deadline deadline, const CancelToken* cancel) {
    using namespace std::chrono;
    const bool sliced = cancel && cancel != s.token();
    for (;;) {
        if (isCancelled(cancel)) return -1;
        long wait = sliced ? 100 : -1;
        long left = -1;
        if (deadline != kNoDeadline) {
            // Rounded up, so that a time-out is never reported before the deadline.
            left = static_cast<long>(ceil<milliseconds>(deadline - steady_clock::now()).count());
            if (left < 0) left = 0;
            if (wait < 0 || left < wait) wait = left;
        }
        pollfd p{s.fd(), events, 0};
        int n = ::poll(&p, 1, static_cast<int>(wait));
        if (n < 0 && errno != EINTR) return -1;
        if (n > 0) return isCancelled(cancel) ? -1 : 1;
        if (n == 0 && deadlinePassed(deadline)) return 0;  // polled once more at the deadline
    }
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        cancel_ = o.cancel_;
        o.fd_ = -1;
        o.cancel_ = nullptr;
    }
    return *this;
}

Socket Socket::tcp() {
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

int Socket::release() {
    if (cancel_ && fd_ >= 0) cancel_->detach(fd_);
    cancel_ = nullptr;
    int f = fd_;
    fd_ = -1;
    return f;
}

void Socket::attachCancel(CancelToken* cancel) {
    if (fd_ < 0 || !cancel) return;
    if (cancel_ && cancel_ != cancel) cancel_->detach(fd_);
    cancel_ = cancel;
    cancel->attach(fd_);
}

void Socket::close() {
    int f = release();
    if (f >= 0) ::close(f);
}

std::optional<in_addr> resolveHost(const std::string& host) {
    in_addr addr{};
    if (host.empty()) return std::nullopt;
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<in_addr> found;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            found = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

std::string dottedAddress(in_addr addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

bool connectTo(Socket& s, in_addr addr, int port, CancelToken* cancel, Deadline deadline) {
    if (!s.valid() || port < 1 || port > 65535) return false;
    s.attachCancel(cancel);
    if (isCancelled(cancel)) return false;

    // Connect without blocking and poll, so the wait ends with a cancellation however early it
    // came.
    const int fd = s.fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (rc != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (waitFor(s, POLLOUT, deadline, cancel) != 1) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    if (::fcntl(fd, F_SETFL, flags) < 0) return false;
    return !isCancelled(cancel);
}

bool sendAll(Socket& s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!s.valid() || isCancelled(s.token())) return false;
        ssize_t n = ::send(s.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool waitReadable(Socket& s, int seconds, CancelToken* cancel) {
    return waitReadableUntil(s, deadlineIn(seconds < 0 ? 0 : seconds), cancel);
}

bool waitReadableUntil(Socket& s, Deadline deadline, CancelToken* cancel) {
    if (!s.valid()) return false;
    if (!cancel) cancel = s.token();
    return waitFor(s, POLLIN, deadline, cancel) == 1;
}

bool waitWritableUntil(Socket& s, Deadline deadline, CancelToken* cancel) {
    if (!s.valid()) return false;
    if (!cancel) cancel = s.token();
    return waitFor(s, POLLOUT, deadline, cancel) == 1;
}

long readSome(Socket& s, char* buf, unsigned long max) {
    for (;;) {
        if (!s.valid() || isCancelled(s.token())) return -1;
        ssize_t n = ::recv(s.fd(), buf, max, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && isCancelled(s.token())) return -1;
        return static_cast<long>(n);
    }
}

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && limit.rlim_max == RLIM_INFINITY) {
        // Some kernels refuse an unlimited soft value; settle for a generous finite one.
        limit.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace zarnik
