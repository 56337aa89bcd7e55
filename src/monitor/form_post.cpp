#include "monitor/form_post.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "probe/net.h"

namespace zarnik {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int msLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// 1 ready, 0 time-out, -1 error, -2 abandoned. With an abandon flag the wait goes in short
// slices.
int pollUntil(int fd, short events, SteadyClock::time_point deadline,
              const std::atomic<bool>* abandon) {
    for (;;) {
        if (abandon && abandon->load()) return -2;
        const int left = msLeft(deadline);
        const int slice = abandon ? std::min(left, 100) : left;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, slice);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n > 0) return 1;
        if (slice == left) return 0;
    }
}

bool connectWithin(Socket& s, in_addr addr, int port, SteadyClock::time_point deadline,
                   const std::atomic<bool>* abandon) {
    if (port < 1 || port > 65535) return false;
    const int fd = s.fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (pollUntil(fd, POLLOUT, deadline, abandon) != 1) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

PostOutcome postForm(const PostTarget& target, const std::string& request,
                     const std::function<void(PostStep)>& step) {
    auto report = [&](PostStep s) {
        if (step) step(s);
    };
    auto abandoned = [&] { return target.abandon && target.abandon->load(); };
    PostOutcome out;
    const int seconds = target.waitSeconds < 0 ? 0 : target.waitSeconds;
    const auto bound = std::chrono::seconds(seconds);

    Socket sock = Socket::tcp();
    if (!sock.valid()) {
        out.result = PostResult::NoSocket;
        return out;
    }
    report(PostStep::Resolving);
    const auto addr = resolveHost(target.host);
    if (!addr) {
        out.result = PostResult::NotResolved;
        return out;
    }
    report(PostStep::Connecting);
    // A host that drops the connection attempt is given the same bound as a silent reply.
    if (!connectWithin(sock, *addr, target.port,
                       SteadyClock::now() + std::max(bound, std::chrono::seconds(1)),
                       target.abandon)) {
        out.result = abandoned() ? PostResult::Abandoned : PostResult::ConnectFailed;
        return out;
    }
    report(PostStep::Sending);
    // A peer that does not read cannot hold the send either. A failed send shows as a reply
    // that is missing or cut; the reply is judged by its text.
    timeval sendBound{std::max(seconds, 1), 0};
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    sendAll(sock, request);
    report(PostStep::Waiting);
    const int first = pollUntil(sock.fd(), POLLIN, SteadyClock::now() + bound, target.abandon);
    if (first != 1) {
        out.result = first == -2 ? PostResult::Abandoned : PostResult::TimedOut;
        return out;
    }
    const auto restDeadline = SteadyClock::now() + bound;
    char buf[129];
    for (;;) {
        const long n = readSome(sock, buf, sizeof buf);
        if (n <= 0) break;
        if (out.reply.size() < kMaxPostReply)
            out.reply.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                        kMaxPostReply - out.reply.size()));
        report(PostStep::Chunk);
        // A peer that keeps sending is cut off at the bound as well as one that goes quiet.
        if (SteadyClock::now() >= restDeadline) {
            out.result = PostResult::TimedOut;
            return out;
        }
        const int ready = pollUntil(sock.fd(), POLLIN, restDeadline, target.abandon);
        if (ready == 0 || ready == -2) {
            out.result = ready == 0 ? PostResult::TimedOut : PostResult::Abandoned;
            return out;
        }
        if (ready < 0) break;
    }
    out.result = PostResult::Done;
    return out;
}

}  // namespace zarnik
