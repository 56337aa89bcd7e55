#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace zarnik {

class CancelToken;

// A TCP socket that closes itself.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    static Socket tcp();  // invalid (fd -1) on failure
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void close();

private:
    int fd_ = -1;
};

// A dotted IPv4 address is used as it is; any other name is looked up (first IPv4 address).
std::optional<in_addr> resolveHost(const std::string& host);
std::string dottedAddress(in_addr addr);

// Connects, attaching the socket to `cancel` (when given) for the rest of its use; false on
// failure or cancellation. Waits as long as the kernel's connect does.
bool connectTo(Socket& s, in_addr addr, int port, CancelToken* cancel);
bool sendAll(Socket& s, const std::string& data);
// Waits until the socket is readable for at most `seconds`; false on time-out or cancellation.
bool waitReadable(Socket& s, int seconds, CancelToken* cancel);
// One read of at most `max` bytes: > 0 bytes read, 0 closed, < 0 error.
long readSome(Socket& s, char* buf, unsigned long max);

// Raises the soft open-file limit to the hard one (10000 probes need 10000 sockets).
void raiseFileLimit();

}  // namespace zarnik
