/*
 * Plain socket helpers shared by the probes. Deadlines are kept on the steady clock. An owning
 * Socket keeps its CancelToken attachment in step with its descriptor. Names are resolved with
 * blocking lookups, and the send and receive loops retry on EINTR and stop once the attached token
 * is cancelled. raiseFileLimit lifts the process's open-file limit so that many sockets can be
 * open at once.
 */
#include "probe/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "probe/cancel_token.h"

namespace zarnik {

Deadline deadlineIn(int seconds) {
    // For example, deadlineIn(5) is five seconds from now; a negative count gives Deadline::max,
    // which deadlinePassed never reports as passed.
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

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The socket's own descriptor is closed, and detached from its token, before it takes the
        // other's.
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
    // Detaching before handing the number out means the token cannot shut down that descriptor
    // after its new owner closes it and the number is reused.
    if (cancel_ && fd_ >= 0) cancel_->detach(fd_);
    cancel_ = nullptr;
    int f = fd_;
    fd_ = -1;
    return f;
}

void Socket::attachCancel(CancelToken* cancel) {
    if (fd_ < 0 || !cancel) return;
    // Moving to another token detaches from the old one first, so at most one token holds the
    // descriptor.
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
    // A lookup failure or an empty list gives nullopt.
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

bool sendAll(Socket& s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!s.valid() || isCancelled(s.token())) return false;
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial
        // sends continue from `sent`.
        ssize_t n = ::send(s.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long readSome(Socket& s, char* buf, unsigned long max) {
    for (;;) {
        if (!s.valid() || isCancelled(s.token())) return -1;
        ssize_t n = ::recv(s.fd(), buf, max, 0);
        if (n < 0 && errno == EINTR) continue;
        // A cancellation shuts the socket down, which recv reports as end of stream; checking the
        // token turns that into an error instead of an orderly close.
        if (n == 0 && isCancelled(s.token())) return -1;
        return static_cast<long>(n);
    }
}

long long raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // The finite fallback is tried only when the hard limit is unlimited and the kernel
        // refused that value.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && limit.rlim_max == RLIM_INFINITY) {
            // Some kernels refuse an unlimited soft value; settle for a generous finite one.
            limit.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    // An unlimited limit is reported as 2^40, so the caller always gets a finite count.
    return limit.rlim_cur == RLIM_INFINITY ? (1LL << 40) : static_cast<long long>(limit.rlim_cur);
}

}  // namespace zarnik
