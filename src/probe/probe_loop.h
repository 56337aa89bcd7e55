#pragma once

// The probe engine: every probe of a cycle runs as a coroutine on one of a few event loops
// (epoll, non-blocking sockets, timers), so that 10000 servers cost 10000 sockets and small
// coroutine frames instead of 10000 threads. Calls that can only block (name lookups, asking
// the operator for credentials) go to small thread pools and resume the probe when they end.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "probe/cancel_token.h"
#include "probe/net.h"
#include "probe/task.h"

namespace zarnik {

// Threads for blocking calls, started as work arrives, up to `maxThreads`.
class BlockingPool {
  public:
    explicit BlockingPool(int maxThreads) : max_(maxThreads) {}
    ~BlockingPool() { shutdown(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Dropped once the pool is shut down.
    void submit(std::function<void()> job);
    // Finishes the jobs in hand, drops those not begun and takes no more.
    void shutdown();

  private:
    void run();
    const int max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stop_ = false;
};

class ProbeLoop;
using ProbeStarter = std::function<Task<void>(ProbeLoop&)>;

// One event loop on a thread of its own. Coroutines started on it stay on it; the awaitables
// below are for them only.
class ProbeLoop {
  public:
    ProbeLoop(BlockingPool& lookups, BlockingPool& asks);
    ~ProbeLoop();  // ends the thread; probes still suspended are destroyed (their `done` runs)
    ProbeLoop(const ProbeLoop&) = delete;
    ProbeLoop& operator=(const ProbeLoop&) = delete;

    // Runs `fn` on the loop thread, in order of posting. Any thread.
    void post(std::function<void()> fn);
    // Starts `start(loop)` on the loop thread; `done` runs there once it ended. Any thread.
    void spawn(ProbeStarter start, std::function<void()> done);

    BlockingPool& lookups() { return lookups_; }
    BlockingPool& asks() { return asks_; }

    // A non-blocking socket the loop reports on (edge-triggered) until forget(), which must
    // come just before it is closed (closing takes it out of the epoll set).
    bool watch(int fd);
    void forget(int fd);

    // One suspension of a coroutine: for a socket to become readable or writable, for a
    // deadline, or for a blocking call. Ends with false at the deadline or, within a short
    // while, once `cancel` is cancelled.
    class Wait {
      public:
        enum class Kind { Read, Write, Sleep, Call };
        Wait(ProbeLoop& loop, Kind kind, int fd, Deadline deadline, const CancelToken* cancel)
            : loop_(loop), kind_(kind), fd_(fd), deadline_(deadline), cancel_(cancel) {}
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> h);
        bool await_resume() const noexcept { return result_; }

      protected:
        friend class ProbeLoop;
        ProbeLoop& loop_;
        Kind kind_;
        int fd_;
        Deadline deadline_;
        const CancelToken* cancel_;
        std::coroutine_handle<> handle_;
        bool registered_ = false;
        Wait* prev_ = nullptr;  // the loop's list of waits, swept for cancellations
        Wait* next_ = nullptr;
        std::uint64_t seq_ = 0;  // how the end of a blocking call finds its wait
        bool result_ = false;
    };

    // True when data (or the end) can be read.
    Wait readable(int fd, Deadline deadline, const CancelToken* cancel) {
        return Wait(*this, Wait::Kind::Read, fd, deadline, cancel);
    }
    // True when more can be written (or the connect ended).
    Wait writable(int fd, Deadline deadline, const CancelToken* cancel) {
        return Wait(*this, Wait::Kind::Write, fd, deadline, cancel);
    }
    // True once `deadline` passed; false when cancelled first.
    Wait sleepUntil(Deadline deadline, const CancelToken* cancel) {
        return Wait(*this, Wait::Kind::Sleep, -1, deadline, cancel);
    }

    // Runs `fn` on `pool` and resumes with its result; nothing when cancelled first (the call
    // still ends on its thread, its result dropped).
    template <class R>
    class Call : public Wait {
      public:
        Call(ProbeLoop& loop, BlockingPool& pool, std::function<R()> fn, const CancelToken* cancel)
            : Wait(loop, Kind::Call, -1, kNoDeadline, cancel), pool_(pool), fn_(std::move(fn)) {}
        void await_suspend(std::coroutine_handle<> h) {
            Wait::await_suspend(h);
            ProbeLoop* loop = &loop_;
            const std::uint64_t seq = seq_;
            pool_.submit([loop, seq, out = out_, fn = std::move(fn_)] {
                *out = fn();
                loop->post([loop, seq] { loop->completeCall(seq); });
            });
        }
        std::optional<R> await_resume() {
            if (!result_) return std::nullopt;
            return std::move(*out_);
        }

      private:
        BlockingPool& pool_;
        std::function<R()> fn_;
        std::shared_ptr<std::optional<R>> out_ = std::make_shared<std::optional<R>>();
    };
    template <class R>
    Call<R> call(BlockingPool& pool, std::function<R()> fn, const CancelToken* cancel) {
        return Call<R>(*this, pool, std::move(fn), cancel);
    }

  private:
    struct Slot {
        std::uint32_t generation = 0;
        Wait* readWait = nullptr;
        Wait* writeWait = nullptr;
    };
    struct Root;
    Root runRoot(std::uint64_t id, ProbeStarter start, std::function<void()> done);

    void run();
    void registerWait(Wait& w);
    void unregister(Wait& w);
    void complete(Wait* w, bool result);
    void completeCall(std::uint64_t seq);
    void expireTimers();
    void sweepCancelled();
    int waitMs() const;

    BlockingPool& lookups_;
    BlockingPool& asks_;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: posted work
    std::thread thread_;

    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    bool stop_ = false;  // under postMutex_

    // Loop thread only.
    std::deque<std::function<void()>> backlog_;  // posted, not yet run
    std::vector<Slot> slots_;
    // Every wait in an intrusive list (no allocation per wait); those with a deadline also in
    // deadline order, removed as they end so that nothing piles up; blocking calls by number.
    Wait* waits_ = nullptr;
    std::set<std::pair<Deadline, Wait*>> timers_;
    std::unordered_map<std::uint64_t, Wait*> calls_;
    std::vector<std::coroutine_handle<>> ready_;
    std::uint64_t nextSeq_ = 1;
    std::uint64_t nextRoot_ = 1;
    std::unordered_map<std::uint64_t, std::coroutine_handle<>> roots_;
    Deadline nextSweep_{};
};

// A few loops (one per core, at most four) and the pools their probes share.
class ProbeEngine {
  public:
    explicit ProbeEngine(int loops = 0);
    ~ProbeEngine();
    ProbeEngine(const ProbeEngine&) = delete;
    ProbeEngine& operator=(const ProbeEngine&) = delete;

    // Starts a probe on the next loop in turn; `done` runs on that loop once it ended.
    void spawn(ProbeStarter start, std::function<void()> done);
    // Starts a probe and waits for its end. Never from a loop thread.
    void run(ProbeStarter start);
    std::size_t loops() const { return loops_.size(); }

    // Descriptors the engine holds at most while `probes` probes run: one socket each (a probe
    // closes a connection before it opens the next), and a few files each thread looking up a
    // name or checking a certificate opens for a moment.
    static std::size_t descriptorsAtMost(std::size_t probes) {
        return probes + 4 * static_cast<std::size_t>(kLookupThreads + kMaxLoops);
    }
    static constexpr int kLookupThreads = 4;
    static constexpr int kMaxLoops = 4;

    // The engine of calls made outside a station (the probe command, single fetches).
    static ProbeEngine& shared();

  private:
    BlockingPool lookups_{kLookupThreads};
    BlockingPool asks_{1};  // the operator answers one question at a time
    std::vector<std::unique_ptr<ProbeLoop>> loops_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace zarnik
