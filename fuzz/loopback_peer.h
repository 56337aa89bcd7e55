/*
 * Serves a fixed reply on a loopback TCP port for the network harnesses. The constructor listens
 * on a port the kernel picks and starts one detached thread. That thread takes connections one at
 * a time: it reads up to the end of a request head, sends a copy of reply_, then closes. setReply
 * runs on the harness's thread between inputs, so mutex_ guards reply_ on both sides.
 */
#pragma once

// A peer on 127.0.0.1 for the network harnesses: every connection gets the current input as its
// whole reply once the request head has arrived, then the connection closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace zarnik::fuzz {

class LoopbackPeer {
  public:
    LoopbackPeer() {
        ::signal(SIGPIPE, SIG_IGN);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero in a{}, so the kernel picks a free one; getsockname then reads the
        // chosen port back into a.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread uses this for as long as the process lives, so the peer must never be
        // destroyed; the harnesses keep it static.
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void setReply(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            // A failed accept is simply retried.
            if (c < 0) continue;
            std::string head;
            char buf[4096];
            // The request head, bounded in size and time.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                pollfd p{c, POLLIN, 0};
                // A client that goes quiet ends the wait after one second without data, and it
                // still gets the whole reply.
                if (::poll(&p, 1, 1000) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                // The copy is taken under the lock, so a setReply for the next input cannot change
                // the bytes while they are being sent.
                reply = reply_;
            }
            std::size_t done = 0;
            while (done < reply.size()) {
                // SIGPIPE is ignored and MSG_NOSIGNAL is set, so a client that has already closed
                // makes send fail; that ends this write, not the process.
                const ssize_t n = ::send(c, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

}  // namespace zarnik::fuzz
