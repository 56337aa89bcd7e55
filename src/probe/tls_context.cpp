#include "probe/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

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

SSL_CTX* tlsClientContext(const std::string& caFile, std::string& error) {
    return contextFor(caFile, error);
}

void tlsExpectHost(SSL* ssl, const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // An address is checked against the certificate's addresses and never sent as a name.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
}

std::string tlsHandshakeError(SSL* ssl) {
    const long verified = SSL_get_verify_result(ssl);
    ERR_clear_error();
    return verified != X509_V_OK ? verifyError(verified) : "handshake failed";
}

}  // namespace zarnik
