#include "probe/probe_loop.h"

#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zarnik {

namespace {

constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
// How soon a cancelled token ends a wait that no socket wakes (a pause, a blocking call).
constexpr auto kSweepEvery = std::chrono::milliseconds(50);
constexpr int kStartsPerTurn = 64;

// Hands the running coroutine's handle to `out` without suspending it.
struct OwnHandle {
    std::coroutine_handle<>* out;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) const noexcept {
        *out = h;
        return false;
    }
    void await_resume() const noexcept {}
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void BlockingPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && static_cast<int>(threads_.size()) < max_) {
        threads_.emplace_back([this] { run(); });
    }
    cv_.notify_one();
}

void BlockingPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stop_ && threads_.empty()) return;
        stop_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        --idle_;
        if (stop_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------

struct ProbeLoop::Root {
    struct promise_type {
        Root get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

ProbeLoop::ProbeLoop(BlockingPool& lookups, BlockingPool& asks) : lookups_(lookups), asks_(asks) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) {
        std::perror("zarnik: probe loop");
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
}

ProbeLoop::~ProbeLoop() {
    {
        std::lock_guard lock(postMutex_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    thread_.join();
    // What was posted last still runs (a probe started now ends at once below), then every
    // probe still suspended is destroyed, which closes its sockets and runs its `done`.
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(postMutex_);
        posted.swap(posted_);
    }
    for (auto& fn : posted) fn();
    std::vector<std::coroutine_handle<>> roots;
    for (auto& [id, h] : roots_) roots.push_back(h);
    for (auto h : roots) h.destroy();
    ::close(wake_);
    ::close(epoll_);
}

void ProbeLoop::post(std::function<void()> fn) {
    bool first = false;
    {
        std::lock_guard lock(postMutex_);
        first = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    // The loop takes all that was posted at once, after it read the wake: one wake per batch.
    if (!first) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void ProbeLoop::spawn(ProbeStarter start, std::function<void()> done) {
    post([this, start = std::move(start), done = std::move(done)]() mutable {
        runRoot(nextRoot_++, std::move(start), std::move(done));
    });
}

ProbeLoop::Root ProbeLoop::runRoot(std::uint64_t id, ProbeStarter start,
                                   std::function<void()> done) {
    // Runs at the end, and also when the loop destroys the probe while it waits.
    struct Ended {
        ProbeLoop* loop;
        std::uint64_t id;
        std::function<void()> done;
        ~Ended() {
            loop->roots_.erase(id);
            if (done) done();
        }
    } ended{this, id, std::move(done)};
    co_await OwnHandle{&roots_[id]};
    try {
        Task<void> probe = start(*this);
        co_await probe;
    } catch (...) {
        // A probe that throws ends like one that returns; the row keeps what it published.
    }
}

bool ProbeLoop::watch(int fd) {
    if (fd < 0) return false;
    if (static_cast<std::size_t>(fd) >= slots_.size())
        slots_.resize(static_cast<std::size_t>(fd) + 64);
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    ++slot.generation;
    slot.readWait = slot.writeWait = nullptr;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = static_cast<std::uint64_t>(fd) | (std::uint64_t{slot.generation} << 32);
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void ProbeLoop::forget(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return;
    Slot& slot = slots_[static_cast<std::size_t>(fd)];
    ++slot.generation;  // events still queued for it are ignored
    slot.readWait = slot.writeWait = nullptr;
}

// ---------------------------------------------------------------------------------------------

ProbeLoop::Wait::~Wait() {
    if (registered_) loop_.unregister(*this);
}

bool ProbeLoop::Wait::await_ready() noexcept {
    if (cancel_ && cancel_->cancelled()) {
        result_ = false;
        return true;
    }
    if (deadline_ != kNoDeadline && std::chrono::steady_clock::now() >= deadline_) {
        result_ = kind_ == Kind::Sleep;
        return true;
    }
    return false;
}

void ProbeLoop::Wait::await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    loop_.registerWait(*this);
}

void ProbeLoop::registerWait(Wait& w) {
    w.registered_ = true;
    w.prev_ = nullptr;
    w.next_ = waits_;
    if (waits_) waits_->prev_ = &w;
    waits_ = &w;
    if (w.fd_ >= 0 && static_cast<std::size_t>(w.fd_) < slots_.size()) {
        Slot& slot = slots_[static_cast<std::size_t>(w.fd_)];
        (w.kind_ == Wait::Kind::Read ? slot.readWait : slot.writeWait) = &w;
    }
    if (w.deadline_ != kNoDeadline) timers_.emplace(w.deadline_, &w);
    if (w.kind_ == Wait::Kind::Call) {
        w.seq_ = nextSeq_++;
        calls_.emplace(w.seq_, &w);
    }
}

void ProbeLoop::unregister(Wait& w) {
    if (w.prev_) w.prev_->next_ = w.next_;
    if (w.next_) w.next_->prev_ = w.prev_;
    if (waits_ == &w) waits_ = w.next_;
    w.prev_ = w.next_ = nullptr;
    if (w.fd_ >= 0 && static_cast<std::size_t>(w.fd_) < slots_.size()) {
        Slot& slot = slots_[static_cast<std::size_t>(w.fd_)];
        if (slot.readWait == &w) slot.readWait = nullptr;
        if (slot.writeWait == &w) slot.writeWait = nullptr;
    }
    if (w.deadline_ != kNoDeadline) timers_.erase({w.deadline_, &w});
    if (w.seq_) calls_.erase(w.seq_);
    w.registered_ = false;
}

void ProbeLoop::complete(Wait* w, bool result) {
    unregister(*w);
    w->result_ = result;
    ready_.push_back(w->handle_);
}

void ProbeLoop::completeCall(std::uint64_t seq) {
    // The wait may have ended already (cancelled) and its coroutine moved on.
    auto found = calls_.find(seq);
    if (found != calls_.end()) complete(found->second, true);
}

void ProbeLoop::expireTimers() {
    const Deadline now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        Wait* w = timers_.begin()->second;
        complete(w, w->kind_ == Wait::Kind::Sleep);
    }
}

void ProbeLoop::sweepCancelled() {
    const Deadline now = std::chrono::steady_clock::now();
    if (now < nextSweep_) return;
    nextSweep_ = now + kSweepEvery;
    for (Wait* w = waits_; w;) {
        Wait* next = w->next_;
        if (w->cancel_ && w->cancel_->cancelled()) complete(w, false);
        w = next;
    }
}

int ProbeLoop::waitMs() const {
    using namespace std::chrono;
    if (!ready_.empty() || !backlog_.empty()) return 0;
    long ms = -1;
    if (!timers_.empty()) {
        // Rounded up, so that a deadline is never reported early.
        ms = std::max<long>(
            0, ceil<milliseconds>(timers_.begin()->first - steady_clock::now()).count());
    }
    if (waits_) {
        const long sweep = duration_cast<milliseconds>(kSweepEvery).count();
        if (ms < 0 || ms > sweep) ms = sweep;
    }
    return static_cast<int>(ms);
}

void ProbeLoop::run() {
    std::array<epoll_event, 512> events{};
    std::vector<std::function<void()>> posted;
    for (;;) {
        const int n =
            ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs());
        for (int i = 0; i < n; ++i) {
            const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
            if (data == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
                continue;
            }
            const auto fd = static_cast<std::size_t>(data & 0xffffffffu);
            const auto generation = static_cast<std::uint32_t>(data >> 32);
            if (fd >= slots_.size() || slots_[fd].generation != generation) continue;
            const std::uint32_t ev = events[static_cast<std::size_t>(i)].events;
            if ((ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && slots_[fd].readWait)
                complete(slots_[fd].readWait, true);
            if ((ev & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && slots_[fd].writeWait)
                complete(slots_[fd].writeWait, true);
        }
        bool stopping = false;
        {
            std::lock_guard lock(postMutex_);
            posted.swap(posted_);
            stopping = stop_;
        }
        for (auto& fn : posted) backlog_.push_back(std::move(fn));
        posted.clear();
        if (stopping) {
            // Left for the destructor, which also runs what was posted.
            std::lock_guard lock(postMutex_);
            posted_.insert(posted_.begin(), std::make_move_iterator(backlog_.begin()),
                           std::make_move_iterator(backlog_.end()));
            backlog_.clear();
            return;
        }
        // A cycle posts thousands of starts at once: a few at a time, so that the answers to
        // the first ones are read while the rest still connect.
        for (int i = 0; i < kStartsPerTurn && !backlog_.empty(); ++i) {
            std::function<void()> fn = std::move(backlog_.front());
            backlog_.pop_front();
            fn();
        }
        expireTimers();
        sweepCancelled();
        while (!ready_.empty()) {
            std::vector<std::coroutine_handle<>> batch;
            batch.swap(ready_);
            for (auto h : batch) h.resume();
        }
    }
}

// ---------------------------------------------------------------------------------------------

ProbeEngine::ProbeEngine(int loops) {
    if (loops <= 0) {
        loops = static_cast<int>(
            std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(kMaxLoops)));
    }
    for (int i = 0; i < loops; ++i) loops_.push_back(std::make_unique<ProbeLoop>(lookups_, asks_));
}

ProbeEngine::~ProbeEngine() {
    // The pools first: their calls post to the loops when they end.
    lookups_.shutdown();
    asks_.shutdown();
    loops_.clear();
}

void ProbeEngine::spawn(ProbeStarter start, std::function<void()> done) {
    const std::size_t i = next_.fetch_add(1) % loops_.size();
    loops_[i]->spawn(std::move(start), std::move(done));
}

void ProbeEngine::run(ProbeStarter start) {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    spawn(std::move(start), [&] {
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return finished; });
}

ProbeEngine& ProbeEngine::shared() {
    // This engine lives until exit. The TLS library is set up before it, so that the library's
    // clean-up at exit comes after the engine's end: the loops' threads then give back their
    // TLS state as they stop instead of leaving it behind a library already torn down. (A
    // station's engine ends with the station, long before.)
    static const bool tlsFirst = OPENSSL_init_ssl(0, nullptr) == 1;
    static ProbeEngine engine;
    (void)tlsFirst;
    return engine;
}

}  // namespace zarnik
