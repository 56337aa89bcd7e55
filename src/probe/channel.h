#pragma once

#include <openssl/types.h>

#include <string>

#include "probe/loop_socket.h"
#include "probe/task.h"

namespace zarnik {

class CancelToken;

// The connection of one request: plain TCP, or TLS over it once startTls succeeded. Every wait
// ends at the request's deadline or on cancellation, and none holds the loop.
// Arguments are taken by reference: callers pass named values, never temporaries, to a
// co_await (GCC 12 may destroy such temporaries twice).
class Channel {
  public:
    Channel(LoopSocket& socket, Deadline deadline, CancelToken* cancel)
        : socket_(socket), deadline_(deadline), cancel_(cancel) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    enum class Tls { Ok, TimedOut, Failed };
    // TLS 1.2 or later with the host's name sent and its certificate verified against the
    // system's store, plus the certificates of `caFile` when one is named. On failure, error()
    // says why in a few words ("certificate not trusted").
    Task<Tls> startTls(const std::string& host, const std::string& caFile);
    const std::string& error() const { return error_; }

    Task<bool> send(const std::string& data);
    // What read() gives when the deadline passed or the request was cancelled first.
    static constexpr long kWaitEnded = -2;
    // Waits for data and reads at most `max` bytes: > 0 read, 0 the peer closed, -1 error,
    // kWaitEnded.
    Task<long> read(char* buf, unsigned long max);

  private:
    bool cancelled() const;
    // Waits as OpenSSL asks; false at the deadline or on cancellation.
    Task<bool> waitFor(int sslError);

    LoopSocket& socket_;
    Deadline deadline_;
    CancelToken* cancel_;
    SSL* ssl_ = nullptr;
    // Received (decrypted) and not yet handed out: a reply is taken from the socket in large
    // blocks, however small the pieces its reader asks for.
    std::string pending_;
    std::size_t pendingAt_ = 0;
    long takePending(char* buf, unsigned long max);
    bool closed_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace zarnik
