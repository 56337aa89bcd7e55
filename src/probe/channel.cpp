#include "probe/channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "probe/cancel_token.h"

namespace zarnik {

namespace {

// One client context per CA file (and its modification time, so a replaced file is read
// again), shared by every request for the life of the process: loading the system's store
// for each request would cost more than the request.
SSL_CTX* contextFor(const std::string& caFile, std::string& error) {
    // Freed at exit, so that a leak checker sees every context accounted for.
    struct ContextFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<SSL_CTX, ContextFree>> contexts;
    std::string key = caFile;
    if (!caFile.empty()) {
        struct stat st {};
        if (::stat(caFile.c_str(), &st) != 0) {
            error = "CA file not found";
            return nullptr;
        }
        key += "\n" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    std::lock_guard guard(lock);
    auto found = contexts.find(key);
    if (found != contexts.end()) return found->second.get();

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = "no TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Status documents end when the server closes; many servers close without a TLS goodbye.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        error = "CA file unreadable";
        return nullptr;
    }
    contexts.emplace(key, std::unique_ptr<SSL_CTX, ContextFree>(ctx));
    return ctx;
}

std::string verifyError(long result) {
    switch (result) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return "certificate not trusted";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "certificate expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "certificate not yet valid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "certificate names another host";
        default:
            return std::string("certificate refused: ") + X509_verify_cert_error_string(result);
    }
}

}  // namespace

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
    co_return false;
}

Task<Channel::Tls> Channel::startTls(const std::string& host, const std::string& caFile) {
    SSL_CTX* ctx = contextFor(caFile, error_);
    if (!ctx) co_return Tls::Failed;
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, socket_.fd()) != 1) {
        error_ = "no TLS session";
        co_return Tls::Failed;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // An address is checked against the certificate's addresses and never sent as a name.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    for (;;) {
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
            co_return deadlinePassed(deadline_) ? Tls::TimedOut : Tls::Failed;
        }
        const long verified = SSL_get_verify_result(ssl_);
        error_ = verified != X509_V_OK ? verifyError(verified) : "handshake failed";
        ERR_clear_error();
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
            if (n == 0) co_return cancelled() ? -1 : 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) co_return -1;
            if (!co_await socket_.loop().readable(socket_.fd(), deadline_, cancel_))
                co_return kWaitEnded;
            if (cancelled()) co_return -1;
        }
    }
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
    co_return closed_ ? 0 : -1;
}

}  // namespace zarnik
