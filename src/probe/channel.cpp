/*
 * Moves bytes over one probe socket, plain or TLS, as coroutines that suspend on the loop until
 * the socket is ready, the deadline passes or the token is cancelled. startTls must succeed before
 * send and read use the TLS session. read keeps what it received beyond the caller's buffer in
 * pending_ and hands that out before reading again; closed_ and failed_ record the end of a TLS
 * stream, so later reads return without touching the session.
 */
#include "probe/channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "probe/cancel_token.h"
#include "probe/tls_context.h"

namespace zarnik {

Channel::~Channel() {
    if (ssl_) SSL_free(ssl_);
}

bool Channel::cancelled() const {
    return cancel_ && cancel_->cancelled();
}

Task<bool> Channel::waitFor(int sslError) {
    ProbeLoop& loop = socket_.loop();
    if (sslError == SSL_ERROR_WANT_READ)
        co_return co_await loop.readable(socket_.fd(), deadline_, cancel_);
    if (sslError == SSL_ERROR_WANT_WRITE)
        co_return co_await loop.writable(socket_.fd(), deadline_, cancel_);
    // Any other SSL error cannot be waited out, so the caller fails.
    co_return false;
}

Task<Channel::Tls> Channel::startTls(const std::string& host, const std::string& caFile) {
    SSL_CTX* ctx = tlsClientContext(caFile, error_);
    if (!ctx) co_return Tls::Failed;
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, socket_.fd()) != 1) {
        error_ = "no TLS session";
        co_return Tls::Failed;
    }
    tlsExpectHost(ssl_, host);
    for (;;) {
        // Cleared before each SSL call so SSL_get_error judges this call alone, not errors left
        // from an earlier one.
        ERR_clear_error();
        const int r = SSL_connect(ssl_);
        if (r == 1) co_return Tls::Ok;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (co_await waitFor(e)) continue;
            if (cancelled()) {
                error_ = "cancelled";
                co_return Tls::Failed;
            }
            error_ = "timed out";
            // A wait that ended without a cancel reports TimedOut only when the deadline has
            // really passed; otherwise it is Failed.
            co_return deadlinePassed(deadline_) ? Tls::TimedOut : Tls::Failed;
        }
        error_ = tlsHandshakeError(ssl_);
        co_return Tls::Failed;
    }
}

Task<bool> Channel::send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (cancelled() || !socket_.valid()) co_return false;
        if (ssl_) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (!co_await waitFor(SSL_get_error(ssl_, n))) {
                co_return false;
            }
            continue;
        }
        const ssize_t n =
            ::send(socket_.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!co_await socket_.loop().writable(socket_.fd(), deadline_, cancel_))
                co_return false;
        } else {
            co_return false;
        }
    }
    co_return true;
}

long Channel::takePending(char* buf, unsigned long max) {
    // Hands out at most `max` bytes from pendingAt_: 1000 pending bytes with max 400 go out as
    // 400, 400 and 200, and the last call frees the buffer.
    const std::size_t n = std::min<std::size_t>(max, pending_.size() - pendingAt_);
    pending_.copy(buf, n, pendingAt_);
    pendingAt_ += n;
    if (pendingAt_ == pending_.size()) {
        // Freed, not just emptied: thousands of probes may wait for their next data at once.
        std::string().swap(pending_);
        pendingAt_ = 0;
    }
    return static_cast<long>(n);
}

Task<long> Channel::read(char* buf, unsigned long max) {
    // One block serves every probe of the loop's thread: it is used between waits only.
    thread_local char block[16384];
    if (cancelled() || !socket_.valid()) co_return -1;
    if (!pending_.empty()) co_return takePending(buf, max);
    if (!ssl_) {
        for (;;) {
            const ssize_t n = ::recv(socket_.fd(), block, sizeof block, 0);
            if (n > 0) {
                pending_.assign(block, static_cast<std::size_t>(n));
                co_return takePending(buf, max);
            }
            // A cancel shuts the socket down, which recv sees as a close, so a cancelled end
            // reports -1 rather than an orderly 0.
            if (n == 0) co_return cancelled() ? -1 : 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) co_return -1;
            if (!co_await socket_.loop().readable(socket_.fd(), deadline_, cancel_))
                co_return kWaitEnded;
            if (cancelled()) co_return -1;
        }
    }
    // SSL_read can want a write as well as a read, so both are waited for before trying again.
    while (pending_.empty() && !closed_ && !failed_) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, block, sizeof block);
        if (n > 0) {
            pending_.assign(block, static_cast<std::size_t>(n));
            break;
        }
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!co_await waitFor(e)) co_return kWaitEnded;
        } else if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && n == 0)) {
            closed_ = true;
        } else {
            failed_ = true;
        }
        ERR_clear_error();
    }
    if (cancelled()) co_return -1;
    if (!pending_.empty()) co_return takePending(buf, max);
    // Nothing pending here means the stream closed (0) or failed (-1).
    co_return closed_ ? 0 : -1;
}

}  // namespace zarnik
