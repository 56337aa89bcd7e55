#pragma once

// A scripted TCP peer on 127.0.0.1 for tests of network clients. It listens on a port chosen by
// the kernel, reads each connection's request (up to the blank line, plus a Content-Length body)
// and answers as the handler says: send bytes and close, send and hold the connection open,
// stream forever, never answer, close without a byte, or reset. It records every request it
// read. The destructor wakes and joins every thread, however the connections were left.
//
//   LoopbackServer server([](const std::string& request) {
//       return Reply::send("HTTP/1.0 200 OK\r\n\r\nhello");
//   });
//   fetch("127.0.0.1", server.port(), ...);
//   LoopbackServer slow(Reply::trickle("HTTP/1.0 200 OK\r\n", "x", 200ms));  // a byte at a time
//   EXPECT_EQ(server.requests().at(0), "GET / HTTP/1.0\r\n...");

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/free_port.h"

namespace zarnik::test {

struct Reply {
    enum class Kind {
        Send,    // send `bytes`, then close
        Hold,    // send `bytes` (maybe none), then keep the connection open until the peer
                 // closes it or the server stops: a server that never answers, or never ends
        Stream,  // send `bytes`, then `repeat` over and over until the peer closes or we stop,
                 // pausing `every` between two repeats (a trickle) when it is set
        Close,   // close at once without a byte
        Reset,   // abort the connection (RST)
    };
    Kind kind = Kind::Send;
    std::string bytes;
    std::string repeat;
    std::chrono::milliseconds delay{0};  // wait this long (or until stop) before answering
    std::chrono::milliseconds every{0};  // Stream: pause between two repeats

    static Reply send(std::string bytes) { return {Kind::Send, std::move(bytes), {}, {}, {}}; }
    static Reply hold(std::string bytes = {}) { return {Kind::Hold, std::move(bytes), {}, {}, {}}; }
    static Reply silent() { return hold(); }
    static Reply stream(std::string head, std::string repeat) {
        return {Kind::Stream, std::move(head), std::move(repeat), {}, {}};
    }
    static Reply trickle(std::string head, std::string piece, std::chrono::milliseconds every) {
        return {Kind::Stream, std::move(head), std::move(piece), {}, every};
    }
    static Reply close() { return {Kind::Close, {}, {}, {}, {}}; }
    static Reply reset() { return {Kind::Reset, {}, {}, {}, {}}; }
    Reply after(std::chrono::milliseconds wait) && {
        delay = wait;
        return std::move(*this);
    }
};

class LoopbackServer {
  public:
    using Handler = std::function<Reply(const std::string& request)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) { start(); }
    explicit LoopbackServer(Reply fixed)
        : handler_([fixed = std::move(fixed)](const std::string&) { return fixed; }) {
        start();
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    std::string address() const { return "127.0.0.1:" + portText(); }

    // Every request read so far, in the order the connections finished reading.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // Waits until at least `count` requests were read; false when the bound passed first.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
    }
    // Connections whose handling has ended (the reply was sent and the socket closed).
    std::size_t finishedConnections() const { return finished_.load(); }

    // Ends every connection and joins every thread; safe to call twice.
    void stop() {
        if (stopping_.exchange(true)) return;
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        if (acceptThread_.joinable()) acceptThread_.join();
        std::list<Connection> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(connections_);
        }
        for (Connection& c : left) c.thread.join();
        ::close(listen_);
        ::close(wake_);
    }

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void start() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) throw std::runtime_error("loopback server: no eventfd");
        listen_ = bindLoopback(128, &port_);
        if (listen_ < 0) {
            ::close(wake_);
            throw std::runtime_error("loopback server: cannot listen");
        }
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    // Waits for `fd` to show `events` or for the stop signal; the bound is in milliseconds
    // (-1 for none). Returns the fd's revents, 0 on time-out, -1 on stop.
    int waitFor(int fd, short events, int boundMs) const {
        pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, boundMs);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || fds[1].revents || stopping_.load()) return -1;
            return n == 0 ? 0 : fds[0].revents;
        }
    }

    void acceptLoop() {
        while (!stopping_.load()) {
            int r = waitFor(listen_, POLLIN, 200);
            if (r < 0) break;
            reapFinished();
            if (r == 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(mutex_);
            connections_.push_back({std::thread([this, fd, done] {
                                        serve(fd);
                                        done->store(true);
                                    }),
                                    done});
        }
    }

    void reapFinished() {
        std::list<Connection> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                auto next = std::next(it);
                if (it->done->load()) finished.splice(finished.end(), connections_, it);
                it = next;
            }
        }
        for (Connection& c : finished) c.thread.join();
    }

    // Reads up to the blank line and a Content-Length body; stops early at close, at 64 KiB, or
    // after three idle seconds.
    std::string readRequest(int fd) const {
        std::string request;
        char buf[4096];
        while (request.size() < 65536) {
            std::size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos) {
                std::size_t want = head + 4 + contentLength(request.substr(0, head));
                if (request.size() >= want) break;
            }
            int r = waitFor(fd, POLLIN, 3000);
            if (r <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        return request;
    }

    static std::size_t contentLength(const std::string& head) {
        std::string lower;
        for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }

    bool sendAll(int fd, const std::string& data) const {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (waitFor(fd, POLLOUT, -1) <= 0) return false;
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        std::string request = readRequest(fd);
        Reply reply = handler_(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        changed_.notify_all();

        if (reply.delay.count() > 0) waitFor(-1, 0, static_cast<int>(reply.delay.count()));
        switch (reply.kind) {
            case Reply::Kind::Send:
                if (!stopping_.load()) sendAll(fd, reply.bytes);
                break;
            case Reply::Kind::Hold:
                if (!stopping_.load() && sendAll(fd, reply.bytes)) holdUntilClosed(fd);
                break;
            case Reply::Kind::Stream:
                if (!stopping_.load() && sendAll(fd, reply.bytes)) {
                    while (!reply.repeat.empty() && sendAll(fd, reply.repeat)) {
                        if (reply.every.count() > 0 && !paceStream(fd, reply.every)) break;
                    }
                }
                break;
            case Reply::Kind::Close:
                break;
            case Reply::Kind::Reset: {
                linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                break;
            }
        }
        if (reply.kind != Reply::Kind::Reset) ::shutdown(fd, SHUT_WR);
        ::close(fd);
        finished_.fetch_add(1);
    }

    // Waits `every` between two pieces of a trickle; false once the peer closed or we stop.
    bool paceStream(int fd, std::chrono::milliseconds every) const {
        const auto until = std::chrono::steady_clock::now() + every;
        char buf[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return true;
            int r = waitFor(fd, POLLIN, static_cast<int>(left));
            if (r < 0 || (r & (POLLHUP | POLLERR))) return false;
            if (r > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return false;
        }
    }

    // Keeps the connection open, discarding anything the peer sends, until it closes or we stop.
    void holdUntilClosed(int fd) const {
        char buf[4096];
        for (;;) {
            int r = waitFor(fd, POLLIN, -1);
            if (r < 0) return;
            if (r & (POLLHUP | POLLERR)) return;
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

    Handler handler_;
    int listen_ = -1;
    int wake_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> finished_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::list<Connection> connections_;
    std::vector<std::string> requests_;
};

// A listener whose accept queue is full: the kernel drops further connection attempts, so a
// connect to it waits for the kernel's retries.
class HungListener {
  public:
    HungListener() {
        listener = bindLoopback(0, &port);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        for (int i = 0; i < 2; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(fd);
        }
    }
    ~HungListener() {
        for (int fd : fillers) ::close(fd);
        ::close(listener);
    }
    HungListener(const HungListener&) = delete;
    HungListener& operator=(const HungListener&) = delete;
    std::string portText() const { return std::to_string(port); }
    std::string address() const { return "127.0.0.1:" + portText(); }

  private:
    int listener = -1;
    std::vector<int> fillers;
    int port = 0;
};

}  // namespace zarnik::test
