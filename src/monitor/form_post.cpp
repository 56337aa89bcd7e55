/*
 * Sends one HTTP form post over a socket it opens itself and collects the reply. postForm resolves
 * the host, connects through connectWithin, wraps the socket in a Connection that may carry a TLS
 * session, sends the request and reads chunks until the peer closes, a bound runs out or the
 * owner's abandon flag is set. Every wait, plain or TLS, goes through pollUntil, so the same
 * deadline and abandon checks hold at each step. SigpipeHeld surrounds each OpenSSL call on the
 * socket, so a vanished peer yields an error rather than a signal.
 */
#include "monitor/form_post.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "probe/net.h"
#include "probe/tls_context.h"

namespace zarnik {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int msLeft(SteadyClock::time_point deadline) {
    // The count is capped at 2^30 ms so that it fits poll's int timeout. A deadline already past
    // gives 0, which makes poll return at once.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// What a wait ended with.
enum class Wait { Ready, TimedOut, Failed, Abandoned };

// With an abandon flag the wait goes in short slices.
Wait pollUntil(int fd, short events, SteadyClock::time_point deadline,
               const std::atomic<bool>* abandon) {
    // Without an abandon flag, one poll covers all the time left. With a flag, each poll lasts at
    // most 100 ms and the flag is checked again between polls; only a poll that was given all the
    // remaining time counts as a timeout. Example: with 250 ms left it polls 100, 100, then 50 ms,
    // and an empty result from that last poll is TimedOut.
    for (;;) {
        if (abandon && abandon->load()) return Wait::Abandoned;
        const int left = msLeft(deadline);
        const int slice = abandon ? std::min(left, 100) : left;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, slice);
        // A signal that interrupts poll is not a failure; the loop works out the time left again
        // and polls anew.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Wait::Failed;
        if (n > 0) return Wait::Ready;
        if (slice == left) return Wait::TimedOut;
    }
}

// The socket is left non-blocking: every later step waits through pollUntil.
bool connectWithin(Socket& s, in_addr addr, int port, SteadyClock::time_point deadline,
                   const std::atomic<bool>* abandon) {
    // Ports outside 1..65535 are refused before htons could truncate them to 16 bits.
    if (port < 1 || port > 65535) return false;
    const int fd = s.fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // A non-blocking connect normally returns EINPROGRESS (EINTR is treated the same way).
    // Writability then marks the end of the attempt, and SO_ERROR tells whether it succeeded. An
    // immediate success skips the wait.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (pollUntil(fd, POLLOUT, deadline, abandon) != Wait::Ready) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    return true;
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when the peer has gone. The
// signal is held back for this thread meanwhile, and one it raised is taken away.
class SigpipeHeld {
  public:
    // The constructor records whether SIGPIPE was already pending, so that the destructor only
    // takes away a signal raised inside this scope.
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigpending(&pending);
            // sigtimedwait with a zero timeout takes the pending signal without waiting. This
            // happens before the old mask comes back, since unblocking would otherwise deliver it.
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec none{};
                sigtimedwait(&pipe_, nullptr, &none);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  private:
    sigset_t pipe_{}, old_{};
    bool pendingBefore_ = false;
};

// The connection of one post, plain or TLS, on a non-blocking socket.
class Connection {
  public:
    // `abandon` may be null; each wait is then a single poll up to its deadline.
    Connection(int fd, const std::atomic<bool>* abandon) : fd_(fd), abandon_(abandon) {}
    ~Connection() {
        if (ssl_) SSL_free(ssl_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Done, TlsFailed (with `error`), TimedOut or Abandoned.
    PostResult startTls(const std::string& host, const std::string& caFile,
                        SteadyClock::time_point deadline, std::string& error) {
        SSL_CTX* ctx = tlsClientContext(caFile, error);
        if (!ctx) return PostResult::TlsFailed;
        ssl_ = SSL_new(ctx);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
            error = "no TLS session";
            return PostResult::TlsFailed;
        }
        tlsExpectHost(ssl_, host);
        // On a non-blocking socket the handshake returns WANT_READ or WANT_WRITE until the peer's
        // data arrives. Each such return waits for that direction and retries, all within the one
        // deadline.
        for (;;) {
            // The error queue is cleared before each OpenSSL call so that SSL_get_error judges
            // that call alone.
            ERR_clear_error();
            int r = 0;
            {
                SigpipeHeld held;
                r = SSL_connect(ssl_);
            }
            if (r == 1) return PostResult::Done;
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                error = tlsHandshakeError(ssl_);
                return PostResult::TlsFailed;
            }
            switch (waitFor(e, deadline)) {
                case Wait::Ready:
                    continue;
                case Wait::TimedOut:
                    return PostResult::TimedOut;
                case Wait::Abandoned:
                    return PostResult::Abandoned;
                case Wait::Failed:
                    error = "handshake failed";
                    return PostResult::TlsFailed;
            }
        }
    }

    // False when the peer went away or did not take the data within the bound.
    bool sendAll(const std::string& data, SteadyClock::time_point deadline) {
        std::size_t sent = 0;
        // Partial writes advance `sent`. A would-block return waits in the direction the TLS layer
        // asks for, or POLLOUT on a plain socket. The deadline covers the whole request, not each
        // write.
        while (sent < data.size()) {
            int wantError = SSL_ERROR_WANT_WRITE;
            if (ssl_) {
                ERR_clear_error();
                int n = 0;
                {
                    SigpipeHeld held;
                    n = SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent));
                }
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                wantError = SSL_get_error(ssl_, n);
                if (wantError != SSL_ERROR_WANT_READ && wantError != SSL_ERROR_WANT_WRITE)
                    return false;
            } else {
                // MSG_NOSIGNAL keeps a plain send from raising SIGPIPE, so this path needs no
                // SigpipeHeld.
                const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // A zero return, or any error other than would-block, ends the send.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            }
            if (waitFor(wantError, deadline) != Wait::Ready) return false;
        }
        return true;
    }

    static constexpr long kTimedOut = -2;
    static constexpr long kAbandoned = -3;
    // > 0 bytes read, 0 the peer closed, -1 error, kTimedOut, kAbandoned.
    long read(char* buf, std::size_t max, SteadyClock::time_point deadline) {
        // A TLS read can need the socket to be writable (WANT_WRITE), so waitFor picks the poll
        // direction from the error.
        for (;;) {
            int wantError = SSL_ERROR_WANT_READ;
            if (ssl_) {
                ERR_clear_error();
                int n = 0;
                {
                    SigpipeHeld held;
                    n = SSL_read(ssl_, buf, static_cast<int>(max));
                }
                if (n > 0) return n;
                wantError = SSL_get_error(ssl_, n);
                // Many servers close without a TLS goodbye; the reply is judged by its text.
                if (wantError == SSL_ERROR_ZERO_RETURN ||
                    (wantError == SSL_ERROR_SYSCALL && n == 0))
                    return 0;
                if (wantError != SSL_ERROR_WANT_READ && wantError != SSL_ERROR_WANT_WRITE)
                    return -1;
            } else {
                const ssize_t n = ::recv(fd_, buf, max, 0);
                // recv returning 0 is the peer's close and is passed up as 0.
                if (n >= 0) return static_cast<long>(n);
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            switch (waitFor(wantError, deadline)) {
                case Wait::Ready:
                    continue;
                case Wait::TimedOut:
                    return kTimedOut;
                case Wait::Abandoned:
                    return kAbandoned;
                case Wait::Failed:
                    return -1;
            }
        }
    }

  private:
    Wait waitFor(int sslError, SteadyClock::time_point deadline) const {
        return pollUntil(fd_, sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline,
                         abandon_);
    }

    int fd_;
    const std::atomic<bool>* abandon_;
    SSL* ssl_ = nullptr;
};

}  // namespace

PostOutcome postForm(const PostTarget& target, const std::string& request,
                     const std::function<void(PostStep)>& step) {
    auto report = [&](PostStep s) {
        if (step) step(s);
    };
    auto abandoned = [&] { return target.abandon && target.abandon->load(); };
    PostOutcome out;
    // A negative wait counts as 0. Example: with waitSeconds 0, connect, handshake and send each
    // still get 1 s, but the first read only takes data already there, because its deadline has
    // already passed when it has to wait.
    const int seconds = target.waitSeconds < 0 ? 0 : target.waitSeconds;
    const auto bound = std::chrono::seconds(seconds);
    // A host that drops the connection attempt (or the handshake, or the request) is given the
    // same bound as a silent reply.
    const auto atLeastASecond = std::max(bound, std::chrono::seconds(1));

    // The socket is made before the name is resolved, so failing to make one ends the post before
    // any lookup.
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
    if (!connectWithin(sock, *addr, target.port, SteadyClock::now() + atLeastASecond,
                       target.abandon)) {
        // A connect cut short by the abandon flag is told apart from a real failure by checking
        // the flag again.
        out.result = abandoned() ? PostResult::Abandoned : PostResult::ConnectFailed;
        return out;
    }
    // The Connection borrows the descriptor of `sock`, which stays in scope for the whole post;
    // only the SSL object is freed by the Connection.
    Connection conn(sock.fd(), target.abandon);
    if (target.tls) {
        out.result = conn.startTls(target.host, target.caFile, SteadyClock::now() + atLeastASecond,
                                   out.error);
        if (out.result != PostResult::Done) return out;
    }
    report(PostStep::Sending);
    // A failed send shows as a reply that is missing or cut; the reply is judged by its text.
    conn.sendAll(request, SteadyClock::now() + atLeastASecond);
    report(PostStep::Waiting);
    char buf[129];
    // The first read waits up to `bound` for any data. restDeadline is taken only after that read
    // returns, so the rest of the reply gets a fresh `bound` of its own.
    long n = conn.read(buf, sizeof buf, SteadyClock::now() + bound);
    const auto restDeadline = SteadyClock::now() + bound;
    while (n > 0) {
        // Past kMaxPostReply the data is still read, so that the peer can reach its close, but it
        // is no longer kept.
        if (out.reply.size() < kMaxPostReply)
            out.reply.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                        kMaxPostReply - out.reply.size()));
        report(PostStep::Chunk);
        // A peer that keeps sending is cut off at the bound as well as one that goes quiet.
        if (SteadyClock::now() >= restDeadline) {
            out.result = PostResult::TimedOut;
            return out;
        }
        n = conn.read(buf, sizeof buf, restDeadline);
    }
    // A close (0) and a read error (-1) both leave the loop as Done; only a timeout or an abandon
    // changes the result. In every case out.reply holds what arrived.
    if (n == Connection::kTimedOut || n == Connection::kAbandoned) {
        out.result = n == Connection::kTimedOut ? PostResult::TimedOut : PostResult::Abandoned;
        return out;
    }
    out.result = PostResult::Done;
    return out;
}

}  // namespace zarnik
