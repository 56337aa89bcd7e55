#pragma once

#include <openssl/types.h>

#include <string>

namespace zarnik {

// The TLS client side shared by the probes and the form posts: TLS 1.2 or later, the peer's
// certificate verified against the system's store plus the certificates of `caFile` when one is
// named. The context lives for the process; nullptr with `error` set when it cannot be made.
SSL_CTX* tlsClientContext(const std::string& caFile, std::string& error);

// Sends the host's name (or, for an address, checks the certificate's addresses instead) and
// asks for the certificate to name it.
void tlsExpectHost(SSL* ssl, const std::string& host);

// Why a handshake failed, in a few words ("certificate not trusted").
std::string tlsHandshakeError(SSL* ssl);

}  // namespace zarnik
