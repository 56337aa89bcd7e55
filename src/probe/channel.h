#pragma once

#include <openssl/types.h>

#include <string>

#include "probe/net.h"

namespace zarnik {

class CancelToken;

// The connection of one request: plain TCP, or TLS over it once startTls succeeded. Every wait
// ends at the request's deadline or on cancellation.
class Channel {
  public:
    Channel(Socket& socket, Deadline deadline, CancelToken* cancel)
        : socket_(socket), deadline_(deadline), cancel_(cancel) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    enum class Tls { Ok, TimedOut, Failed };
    // TLS 1.2 or later with the host's name sent and its certificate verified against the
    // system's store, plus the certificates of `caFile` when one is named. On failure, error()
    // says why in a few words ("certificate not trusted").
    Tls startTls(const std::string& host, const std::string& caFile);
    const std::string& error() const { return error_; }

    bool send(const std::string& data);
    // True once data (or the end of the reply) can be read without waiting.
    bool waitReadable();
    // At most `max` bytes: > 0 read, 0 the peer closed, < 0 error or cancelled.
    long read(char* buf, unsigned long max);

  private:
    bool waitFor(int sslError);

    Socket& socket_;
    Deadline deadline_;
    CancelToken* cancel_;
    SSL* ssl_ = nullptr;
    std::string pending_;  // decrypted, not yet read
    bool closed_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace zarnik
