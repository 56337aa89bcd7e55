#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace zarnik {

// One HTTP form post for the script and log services: resolve, connect, (for https) a verified
// TLS handshake, send the request in one piece, wait for the first reply data, read until the
// peer closes. The caller's thread waits; every wait is bounded.

enum class PostStep { Resolving, Connecting, Sending, Waiting, Chunk };

enum class PostResult {
    Done,         // the peer closed (or a read failed) after the reply
    NoSocket,     // no TCP socket could be made
    NotResolved,  // the host name has no address
    ConnectFailed,
    TlsFailed,  // the handshake failed or the certificate was refused; `error` says why
    TimedOut,   // no first data within the bound, or the rest not within it again
    Abandoned,  // the owner is closing down
};

struct PostOutcome {
    PostResult result = PostResult::Done;
    std::string reply;
    std::string error;  // for TlsFailed, in a few words ("certificate not trusted")
};

struct PostTarget {
    std::string host;
    int port = 80;
    bool tls = false;    // https: the certificate is checked as the probes check it
    std::string caFile;  // certificates trusted besides the system's (TlsCaFile), or empty
    // Bound of the connect, of the handshake and of the wait for the first data; the rest of
    // the reply must come within the same bound again, so a peer that never closes cannot hold
    // the caller.
    int waitSeconds = 30;
    // Set by the owner when it closes down: every wait ends soon after.
    const std::atomic<bool>* abandon = nullptr;
};

// Replies longer than this are cut: the services only look for a few short texts.
inline constexpr std::size_t kMaxPostReply = 1 << 20;

PostOutcome postForm(const PostTarget& target, const std::string& request,
                     const std::function<void(PostStep)>& step = {});

}  // namespace zarnik
