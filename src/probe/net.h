#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zarnik {

class CancelToken;

// The moment by which a request must have ended; kNoDeadline for none.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
// `seconds` from now (none for a negative count).
Deadline deadlineIn(int seconds);
bool deadlinePassed(Deadline deadline);

// A TCP socket that closes itself. Once attached to a CancelToken, closing it also
// detaches it, so the token never shuts down a descriptor number that was handed out again.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.fd_), cancel_(o.cancel_) {
        o.fd_ = -1;
        o.cancel_ = nullptr;
    }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    static Socket tcp();  // invalid (fd -1) on failure
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    CancelToken* token() const { return cancel_; }  // the attached token, if any
    // Gives up ownership (and any token attachment) of the descriptor.
    int release();
    // From now on a cancellation of `cancel` shuts the socket down, until it is closed.
    void attachCancel(CancelToken* cancel);
    void close();

  private:
    int fd_ = -1;
    CancelToken* cancel_ = nullptr;
};

// A dotted IPv4 address is used as it is; any other name is looked up (first IPv4 address).
std::optional<in_addr> resolveHost(const std::string& host);
std::string dottedAddress(in_addr addr);

// Sends everything (never raising SIGPIPE); false on error or when the socket was cancelled.
bool sendAll(Socket& s, const std::string& data);
// One read of at most `max` bytes: > 0 bytes read, 0 closed, < 0 error or cancelled.
long readSome(Socket& s, char* buf, unsigned long max);

// Raises the soft open-file limit to the hard one (10000 probes need 10000 sockets); returns
// the soft limit in effect afterwards.
long long raiseFileLimit();

}  // namespace zarnik
