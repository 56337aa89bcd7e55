/*
 * Connects and resolves names on a ProbeLoop without blocking it. LoopSocket opens a non-blocking,
 * close-on-exec IPv4 TCP socket, registers it with the loop, and unregisters it before closing.
 * connectAsync starts a connect and waits on the loop for the socket to become writable;
 * resolveAsync hands name lookups to the loop's lookup threads.
 */
#include "probe/loop_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "probe/cancel_token.h"

namespace zarnik {

LoopSocket::LoopSocket(ProbeLoop& loop)
    : loop_(loop), socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    // If the loop will not watch the descriptor, the socket is closed at once, so valid() is false
    // and connectAsync fails.
    if (socket_.valid() && !loop_.watch(socket_.fd())) socket_.close();
}

void LoopSocket::close() {
    // Closing twice, or closing a socket the constructor already gave up, does nothing.
    if (!socket_.valid()) return;
    loop_.forget(socket_.fd());
    socket_.close();
}

Task<bool> connectAsync(LoopSocket& s, in_addr addr, int port, CancelToken* cancel,
                        Deadline deadline) {
    if (!s.valid() || port < 1 || port > 65535) co_return false;
    if (cancel) s.socket().attachCancel(cancel);
    if (cancel && cancel->cancelled()) co_return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // A non-blocking connect normally reports EINPROGRESS; once the socket is writable, its
        // outcome is read from SO_ERROR.
        if (errno != EINPROGRESS && errno != EINTR) co_return false;
        if (!co_await s.loop().writable(s.fd(), deadline, cancel)) co_return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            co_return false;
    }
    // A cancellation that arrives during the connect still gives false, even if the connection was
    // made.
    co_return !(cancel && cancel->cancelled());
}

Task<std::optional<in_addr>> resolveAsync(ProbeLoop& loop, const std::string& host,
                                          const CancelToken* cancel) {
    in_addr addr{};
    if (host.empty()) co_return std::nullopt;
    // A dotted address is returned directly, without using a lookup thread.
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) co_return addr;
    // Named, not temporaries of the co_await expression (which GCC 12 may destroy twice).
    std::function<std::optional<in_addr>()> lookup = [name = host] { return resolveHost(name); };
    auto lookedUp = loop.call<std::optional<in_addr>>(loop.lookups(), std::move(lookup), cancel);
    std::optional<std::optional<in_addr>> found = co_await lookedUp;
    // When the call gives no result, the outcome is nullopt, just as for a name that was not
    // found.
    if (!found) co_return std::nullopt;
    co_return *found;
}

}  // namespace zarnik
