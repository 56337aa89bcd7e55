#pragma once

// The engine's own types, shared by the files that make up SocketServer and by nothing else.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/socket_server.h"

namespace zarnik {

// The engine's clock, for time-outs and the pace of replies.
inline long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One event loop: its epoll set, the connections it owns, and the replies the workers hand back
// to it. Only its own thread touches its connections; other threads reach it through `done`,
// `incoming` and the wake-up descriptor.
struct SocketServer::Loop {
    int epollFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::vector<std::shared_ptr<Conn>> conns;  // indexed by socket
    std::vector<char> recvBuffer;
    long long acceptPauseUntilMs = 0;
    std::vector<std::shared_ptr<Conn>> ready;  // input already buffered, to be framed next
    std::mutex doneMutex;
    std::vector<std::shared_ptr<Conn>> done;       // replies finished by workers
    std::vector<std::shared_ptr<Conn>> incoming;   // accepted by another loop, to be watched here
    std::vector<std::shared_ptr<Conn>> evictions;  // to close for a newcomer another loop took
    std::atomic<int> owned{0};                     // open connections it owns, incoming included

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    void closeFds() {
        for (int* fd : {&epollFd, &wakeFd}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
};

struct SocketServer::Conn {
    enum class State { Reading, Busy, Writing, Draining };

    Loop* loop = nullptr;  // the loop that owns it and alone reads and writes it
    int fd = -1;
    std::string address;
    int port = 0;
    std::atomic<State> state{State::Reading};  // read by the accepting loop choosing who goes
    unsigned watched = 0;                      // events registered with epoll; 0 = not registered
    bool keepAlive = false;
    bool closeAfterSend = false;      // the answer to a request that cannot be served
    bool streaming = false;           // counted in streams_
    std::size_t held = 0;             // request capacity counted in held_
    std::size_t headLength = 0;       // the framed request at the front of `request`; 0: none
    std::size_t skip = 0;             // body bytes still to be read and dropped before it
    std::atomic<bool> inHand{false};  // counted in clientCount; the loop or the worker ends it
    std::atomic<long long> lastActivityMs{0};  // a byte moved either way
    std::atomic<bool> givingWay{false};        // asked to close for a newcomer (tableMutex_)
    SendPace pace;                             // of the reply being sent

    std::string request;
    Reply reply;
    int segment = 0;  // 0 bytes, 1 shared, 2 tail, 3 piece from `more`
    std::size_t offset = 0;
    std::string piece;
    bool sourceEnded = false;
    bool failed = false;                         // the handler or the body source asked to close
    SendResult lastSend = SendResult::Complete;  // how the worker's sending ended
    std::size_t sentTotal = 0;
    bool corked = false;  // TCP_CORK is set until this reply is sent whole
};

// A fixed pool running handler jobs in arrival order.
class SocketServer::Workers {
  public:
    Workers(int n) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, nothing left
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zarnik
