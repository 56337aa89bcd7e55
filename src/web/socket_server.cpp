#include "web/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace zarnik {

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string errnoText(int err) {
    char buf[128];
    return std::string(strerror_r(err, buf, sizeof buf));
}

// The address of the connection whose request this thread is handling.
thread_local const std::string* handledAddress = nullptr;

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

int softDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}  // namespace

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

SocketServer::SocketServer()
    : loopCount_(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxLoops)) {}

SocketServer::~SocketServer() {
    shutdown();
}

void SocketServer::setBindAddress(std::string address) {
    bindAddress_ = std::move(address);
}

void SocketServer::setWorkerCount(int n) {
    workerCount_ = std::max(1, n);
}

void SocketServer::setLoopCount(int n) {
    loopCount_ = std::max(1, n);
}

std::string SocketServer::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

SocketServer::Stats SocketServer::stats() const {
    Stats s;
    s.clientCount = clientCount_.load();
    s.connections = open_.load();
    s.accepted = accepted_.load();
    s.streams = streams_.load();
    s.connectionCap = cap_.load();
    s.perAddressCap = perAddress_.load();
    s.heldBytes = held_.load();
    return s;
}

std::vector<std::string> SocketServer::visitors() const {
    std::lock_guard lock(visitorsMutex_);
    return {visitors_.begin(), visitors_.end()};
}

int SocketServer::streamsFrom(const std::string& address) const {
    std::lock_guard lock(streamsMutex_);
    const auto it = streamsByAddress_.find(address);
    return it == streamsByAddress_.end() ? 0 : it->second;
}

const std::string& SocketServer::requestAddress() {
    static const std::string none;
    return handledAddress ? *handledAddress : none;
}

SocketServer::Framing SocketServer::frame(const std::string& input) {
    Framing f;
    if (isRequestComplete(input)) {
        f.kind = Framing::Kind::Complete;
        f.headLength = input.size();
    }
    return f;
}

int SocketServer::onSent(std::size_t) {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start and shutdown

bool SocketServer::start(int port, int clientTimeoutMs) {
    if (running_.load()) {
        log("_beginthreadex(...) failure, for Launch Thread", "Run", 0);
        std::lock_guard lock(errorMutex_);
        lastError_ = "already running";
        return false;
    }
    auto fail = [&](const char* what, int err) {
        log(what, "AcceptThread", err);
        log("Unable to get response from Accept Thread withing specified Timeout ->", "Run", 1000);
        std::lock_guard lock(errorMutex_);
        lastError_ = std::string(what) + ": " + errnoText(err);
        closeFds();
        return false;
    };
    clientTimeoutMs_ = clientTimeoutMs;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail("socket(...) failure", errno);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!bindAddress_.empty() && ::inet_pton(AF_INET, bindAddress_.c_str(), &addr.sin_addr) != 1)
        return fail("bind(...) failure", EINVAL);
    if (port < 0 || port > 65535) return fail("bind(...) failure", EINVAL);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind(...) failure", errno);
    if (::listen(listenFd_, SOMAXCONN) != 0) return fail("listen(...) failure", errno);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort_.store(ntohs(addr.sin_port));

    // The first loop accepts and hands each new connection to the loop that owns fewest.
    for (int i = 0; i < loopCount_; ++i) {
        auto l = std::make_unique<Loop>();
        l->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        loops_.push_back(std::move(l));
        Loop& loop = *loops_.back();
        if (loop.epollFd < 0) return fail("epoll_create1(...) failure", errno);
        loop.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop.wakeFd < 0) return fail("eventfd(...) failure for ShutdownEvent", errno);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd_;
        if (i == 0 && ::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, listenFd_, &ev) != 0)
            return fail("epoll_ctl(...) failure", errno);
        ev.data.fd = loop.wakeFd;
        if (::epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, loop.wakeFd, &ev) != 0)
            return fail("epoll_ctl(...) failure", errno);
    }

    stopping_.store(false);
    open_.store(0);
    held_.store(0);
    heldPeak_.store(0);
    baseline_ = openDescriptors();
    updateCap(*loops_.front());
    workers_ = std::make_unique<Workers>(workerCount_);
    for (auto& l : loops_) l->thread = std::thread([this, loop = l.get()] { run(*loop); });
    running_.store(true);
    return true;
}

void SocketServer::closeFds() {
    for (auto& l : loops_) l->closeFds();
    loops_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

bool SocketServer::shutdown() {
    if (!running_.load()) return false;
    stopping_.store(true);
    for (auto& l : loops_) l->wake();
    for (auto& l : loops_)
        if (l->thread.joinable()) l->thread.join();
    // Handlers still running finish first (a worker may be sending on its socket); then every
    // connection is closed and their replies are dropped.
    workers_.reset();
    for (auto& l : loops_) {
        {
            std::lock_guard lock(l->doneMutex);
            l->done.clear();
            for (auto& c : l->incoming) ::close(c->fd);
            l->incoming.clear();
            l->evictions.clear();
        }
        l->ready.clear();
        for (auto& c : l->conns) {
            if (!c || c->fd < 0) continue;
            ::close(c->fd);
            c->fd = -1;
        }
        l->conns.clear();
    }
    closeFds();
    {
        std::lock_guard lock(tableMutex_);
        byAddress_.clear();
        givingWay_ = 0;
        open_.store(0);
    }
    held_.store(0);
    heldPeak_.store(0);
    clientCount_.store(0);
    running_.store(false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The loop

void SocketServer::run(Loop& l) {
    std::vector<epoll_event> events(512);
    long long lastSweep = nowMs();
    while (!stopping_.load()) {
        int wait = 250;
        if (l.acceptPauseUntilMs > 0) wait = 50;
        if (!l.ready.empty()) wait = 0;
        const int n = ::epoll_wait(l.epollFd, events.data(), static_cast<int>(events.size()), wait);
        if (n < 0 && errno != EINTR) {
            log("epoll_wait(...) failure", "AcceptThread", errno);
            break;
        }
        for (int i = 0; i < std::max(n, 0); ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            const unsigned ev = events[static_cast<std::size_t>(i)].events;
            if (fd == l.wakeFd) {
                std::uint64_t v;
                [[maybe_unused]] ssize_t r = ::read(l.wakeFd, &v, sizeof v);
                continue;
            }
            if (fd == listenFd_) {
                acceptAll(l);
                continue;
            }
            if (fd < 0 || static_cast<std::size_t>(fd) >= l.conns.size() || !l.conns[fd]) continue;
            std::shared_ptr<Conn> c = l.conns[static_cast<std::size_t>(fd)];
            if (c->state == Conn::State::Reading) {
                if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) onReadable(c);
            } else if (c->state == Conn::State::Draining) {
                drain(c);
            } else if (c->state == Conn::State::Writing) {
                if (ev & (EPOLLERR | EPOLLHUP)) {
                    closeConn(c);
                } else if (ev & EPOLLOUT) {
                    writeSome(c);
                }
            }
        }
        if (stopping_.load()) break;
        // Replies the workers have finished.
        std::vector<std::shared_ptr<Conn>> done;
        std::vector<std::shared_ptr<Conn>> incoming;
        std::vector<std::shared_ptr<Conn>> evictions;
        {
            std::lock_guard lock(l.doneMutex);
            done.swap(l.done);
            incoming.swap(l.incoming);
            evictions.swap(l.evictions);
        }
        for (auto& c : done) {
            if (c->fd < 0) continue;
            c->state = Conn::State::Writing;
            afterSend(c, c->failed ? SendResult::Failed : c->lastSend);
        }
        for (auto& c : incoming) adopt(l, c);
        for (auto& c : evictions) closeConn(c);
        // Requests that were already buffered behind the one just answered (pipelined).
        std::vector<std::shared_ptr<Conn>> ready;
        ready.swap(l.ready);
        for (auto& c : ready) {
            if (c->fd >= 0 && c->state == Conn::State::Reading) processInput(c);
        }
        if (l.acceptPauseUntilMs > 0 && nowMs() >= l.acceptPauseUntilMs) {
            l.acceptPauseUntilMs = 0;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = listenFd_;
            ::epoll_ctl(l.epollFd, EPOLL_CTL_ADD, listenFd_, &ev);
        }
        const long long now = nowMs();
        if (now - lastSweep >= 200) {
            lastSweep = now;
            sweepTimeouts(l);
            updateCap(l);
        }
    }
}

namespace {

// Whether a connection may be closed to make room: not while a worker holds it, nor twice.
template <class C>
bool mayGiveWay(const C& c) {
    return !c.givingWay.load() && c.state.load() != C::State::Busy;
}

}  // namespace

// The table is shared by every loop. At the address's share, the address's own idlest
// connection gives way; at the cap, the idlest of all, readers of a reply included. "Idlest" is
// the longest since a byte moved either way: a client that stopped reading goes before one
// that is slowly taking its reply, and a fresh connection goes last.
bool SocketServer::admit(const std::shared_ptr<Conn>& c, std::shared_ptr<Conn>& givesWay) {
    std::lock_guard lock(tableMutex_);
    std::vector<std::shared_ptr<Conn>>& mine = byAddress_[c->address];
    auto idlestOf = [&givesWay](const std::vector<std::shared_ptr<Conn>>& list) {
        for (const auto& o : list)
            if (mayGiveWay(*o) && (!givesWay || o->lastActivityMs < givesWay->lastActivityMs))
                givesWay = o;
    };
    int held = 0;
    for (const auto& o : mine)
        if (!o->givingWay.load()) ++held;
    if (held >= perAddress_.load()) {
        idlestOf(mine);
    } else if (open_.load() - givingWay_ >= cap_.load()) {
        for (const auto& [address, list] : byAddress_) idlestOf(list);
    }
    const bool full = held >= perAddress_.load() || open_.load() - givingWay_ >= cap_.load();
    if (full && !givesWay) {
        if (mine.empty()) byAddress_.erase(c->address);
        return false;
    }
    if (givesWay) {
        givesWay->givingWay.store(true);
        ++givingWay_;
    }
    mine.push_back(c);
    open_.fetch_add(1);
    return true;
}

// Takes a closing connection out of the table.
void SocketServer::forgetConn(Conn& c) {
    std::lock_guard lock(tableMutex_);
    const auto it = byAddress_.find(c.address);
    if (it != byAddress_.end()) {
        auto& list = it->second;
        const auto at =
            std::find_if(list.begin(), list.end(),
                         [&c](const std::shared_ptr<Conn>& o) { return o.get() == &c; });
        if (at != list.end()) {
            *at = std::move(list.back());
            list.pop_back();
        }
        if (list.empty()) byAddress_.erase(it);
    }
    if (c.givingWay.load()) --givingWay_;
    open_.fetch_sub(1);
}

// Closes a connection for a newcomer: at once when this loop owns it, else on its own loop.
void SocketServer::evict(Loop& l, const std::shared_ptr<Conn>& c) {
    if (c->loop == &l) {
        closeConn(c);
        return;
    }
    {
        std::lock_guard lock(c->loop->doneMutex);
        c->loop->evictions.push_back(c);
    }
    c->loop->wake();
}

// Starts watching a connection on the loop that owns it.
void SocketServer::adopt(Loop& l, const std::shared_ptr<Conn>& c) {
    if (static_cast<std::size_t>(c->fd) >= l.conns.size())
        l.conns.resize(static_cast<std::size_t>(c->fd) + 1);
    l.conns[static_cast<std::size_t>(c->fd)] = c;
    watch(c, EPOLLIN | EPOLLRDHUP);
}

// Runs on the first loop only, so that connections are taken (and visitors listed) in the order
// they came. Each goes to the loop that owns fewest, so that the work of many clients is spread
// over every loop. At the cap, or at its address's share, the idlest connection makes room (see
// admit), closed at once on this loop or by the loop that owns it.
void SocketServer::acceptAll(Loop& l) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            log("accept(...) failure", "AcceptThread", errno);
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: make room and stop accepting for a moment, instead of
                // spinning on a listening socket that stays readable.
                evictIdlest(l);
                ::epoll_ctl(l.epollFd, EPOLL_CTL_DEL, listenFd_, nullptr);
                l.acceptPauseUntilMs = nowMs() + 100;
            }
            return;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        const auto ip = ntohl(peer.sin_addr.s_addr);
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 255, (ip >> 16) & 255,
                      (ip >> 8) & 255, ip & 255);
        c->address = text;
        c->port = ntohs(peer.sin_port);
        c->lastActivityMs = nowMs();
        // At the cap or the address's share, the idlest connection makes room; when none can
        // (every one is being handled) the newcomer goes, so that the descriptors the rest of
        // the process needs stay free.
        std::shared_ptr<Conn> givesWay;
        if (!admit(c, givesWay)) {
            ::close(fd);
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        {
            std::lock_guard lock(visitorsMutex_);
            const auto it = visitorSet_.find(c->address);
            if (it != visitorSet_.end()) {
                visitors_.splice(visitors_.end(), visitors_, it->second);
            } else {
                visitorSet_.emplace(c->address, visitors_.insert(visitors_.end(), c->address));
                if (visitors_.size() > kMaxVisitors) {
                    visitorSet_.erase(visitors_.front());
                    visitors_.pop_front();
                }
            }
        }
        accepted_.fetch_add(1);
        if (givesWay) evict(l, givesWay);
        Loop* owner = &l;
        for (const auto& other : loops_)
            if (other->owned.load() < owner->owned.load()) owner = other.get();
        owner->owned.fetch_add(1);
        c->loop = owner;
        if (owner == &l) {
            adopt(l, c);
        } else {
            {
                std::lock_guard lock(owner->doneMutex);
                owner->incoming.push_back(c);
            }
            owner->wake();
        }
    }
}

void SocketServer::watch(const std::shared_ptr<Conn>& c, unsigned events) {
    if (c->watched == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c->fd;
    if (events == 0) {
        ::epoll_ctl(c->loop->epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
    } else if (c->watched == 0) {
        ::epoll_ctl(c->loop->epollFd, EPOLL_CTL_ADD, c->fd, &ev);
    } else {
        ::epoll_ctl(c->loop->epollFd, EPOLL_CTL_MOD, c->fd, &ev);
    }
    c->watched = events;
}

void SocketServer::onReadable(const std::shared_ptr<Conn>& c) {
    // A head never grows more than one byte past the cap, whatever one read could bring; a
    // body being dropped is read in full pieces.
    std::size_t room = kReceiveBuffer;
    if (c->skip == 0)
        room = std::min(room, kRequestCap + 1 - std::min(c->request.size(), kRequestCap));
    std::vector<char>& buffer = c->loop->recvBuffer;
    buffer.resize(kReceiveBuffer);
    const ssize_t n = ::recv(c->fd, buffer.data(), room, 0);
    if (n == 0) {
        closeConn(c);
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        if (errno != ECONNRESET) log("recv(...) failure", "ClientThread", errno);
        closeConn(c);
        return;
    }
    c->lastActivityMs = nowMs();
    std::size_t used = 0;
    if (c->skip > 0) {
        used = std::min(c->skip, static_cast<std::size_t>(n));
        c->skip -= used;
    }
    const char* fresh = buffer.data() + used;
    const std::size_t freshSize = static_cast<std::size_t>(n) - used;
    // Framing looks for line ends: bytes without one cannot change its answer.
    const bool newLine = std::memchr(fresh, '\n', freshSize) != nullptr;
    c->request.append(fresh, freshSize);
    account(*c);
    if (c->skip == 0 && (c->headLength > 0 || newLine || c->request.size() > kRequestCap))
        processInput(c);
    if (held_.load() > kHeldTotal) enforceHeldTotal(*c->loop);
}

// Frames the first request in the buffer and serves it once its body has been dropped.
void SocketServer::processInput(const std::shared_ptr<Conn>& c) {
    if (c->skip > 0) return;
    if (c->headLength == 0) {
        if (c->request.empty()) return;
        const Framing f = frame(c->request);
        switch (f.kind) {
            case Framing::Kind::Incomplete:
                if (c->request.size() > kRequestCap) refuse(c, oversizedReply());
                return;
            case Framing::Kind::Malformed:
                refuse(c, malformedReply());
                return;
            case Framing::Kind::TooLarge:
                refuse(c, oversizedReply());
                return;
            case Framing::Kind::Complete:
                break;
        }
        if (f.headLength == 0 || f.headLength > c->request.size() || f.headLength > kRequestCap) {
            refuse(c, oversizedReply());
            return;
        }
        c->headLength = f.headLength;
        // What came with the head is dropped now, the rest as it arrives.
        const std::size_t here = std::min(f.bodyLength, c->request.size() - f.headLength);
        c->request.erase(f.headLength, here);
        c->skip = f.bodyLength - here;
        if (c->skip > 0) return;
    }
    startRequest(c);
}

void SocketServer::startRequest(const std::shared_ptr<Conn>& c) {
    const std::string_view head(c->request.data(), c->headLength);
    if (isQuick(std::string(head))) {
        serveInline(c);
    } else {
        dispatch(c, true);
    }
}

// Answers (or just closes) a connection whose input cannot be served, and stops reading it.
void SocketServer::refuse(const std::shared_ptr<Conn>& c, std::string bytes) {
    if (bytes.empty()) {
        closeConn(c);
        return;
    }
    c->request = std::string();
    c->headLength = 0;
    c->skip = 0;
    account(*c);
    c->reply = Reply{};
    c->reply.bytes = std::move(bytes);
    c->segment = 0;
    c->offset = 0;
    c->closeAfterSend = true;
    c->keepAlive = false;
    c->state = Conn::State::Writing;
    c->pace.start(nowMs(), c->sentTotal);
    writeSome(c);
}

void SocketServer::account(Conn& c) {
    const std::size_t now = c.fd >= 0 ? c.request.capacity() : 0;
    // Unsigned wrap-around makes one addition serve growth and shrinking alike.
    const std::size_t change = now - c.held;
    const std::size_t total = held_.fetch_add(change) + change;
    c.held = now;
    std::size_t peak = heldPeak_.load();
    while (total > peak && !heldPeak_.compare_exchange_weak(peak, total)) {
    }
}

// Past the total, the connections holding most go first, down to three quarters of it.
// Each loop closes only its own connections; the others do the same when they next receive.
void SocketServer::enforceHeldTotal(Loop& l) {
    std::vector<std::shared_ptr<Conn>> holders;
    for (const auto& c : l.conns)
        if (c && c->state == Conn::State::Reading && c->held > 0) holders.push_back(c);
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a->held > b->held; });
    int closed = 0;
    for (const auto& c : holders) {
        if (held_.load() <= kHeldTotal / 4 * 3) break;
        closeConn(c);
        ++closed;
    }
    if (closed > 0)
        logUnauthenticated("Unfinished requests over their bound, connections closed",
                           "ClientThread", closed);
}

void SocketServer::updateCap(Loop& l) {
    const int free = softDescriptorLimit() - baseline_ - reservedDescriptors();
    cap_.store(std::clamp(free, 16, kMaxConnections));
    perAddress_.store(std::clamp(connectionsPerAddress(), 1, kMaxConnections));
    // A cap that fell (rows were added) frees descriptors at once, not at the next accept. Each
    // loop closes its own idlest until the count over all loops is under the cap.
    if (open_.load() > cap_.load()) {
        std::vector<std::shared_ptr<Conn>> idle;
        for (const auto& c : l.conns)
            if (c && mayGiveWay(*c)) idle.push_back(c);
        std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
            return a->lastActivityMs < b->lastActivityMs;
        });
        for (const auto& c : idle) {
            if (open_.load() <= cap_.load()) break;
            closeConn(c);
        }
    }
}

// Hands the connection to a worker: to run the handler, or to pull the next body piece.
void SocketServer::dispatch(const std::shared_ptr<Conn>& c, bool handle) {
    if (handle) {
        c->inHand.store(true);
        clientCount_.fetch_add(1);
    }
    c->state = Conn::State::Busy;
    watch(c, 0);
    workers_->post([this, c, handle] { runJob(c, handle); });
}

// A quick request is answered on the loop itself: no hand-over to a worker and back.
void SocketServer::serveInline(const std::shared_ptr<Conn>& c) {
    c->inHand.store(true);
    clientCount_.fetch_add(1);
    c->state = Conn::State::Writing;
    runHandler(*c);
    afterSend(c, c->failed ? SendResult::Failed : sendPending(*c, false));
}

// The handler's answer to the request in hand, on a fresh reply; `failed` when it asked for the
// connection to close or threw. Once the reply is built the connection no longer counts as a
// client: a reader that drains it slowly holds no one else out.
void SocketServer::runHandler(Conn& c) {
    c.reply = Reply{};
    c.segment = 0;
    c.offset = 0;
    c.piece.clear();
    c.sourceEnded = false;
    c.sentTotal = 0;
    c.pace.start(nowMs(), 0);
    handledAddress = &c.address;
    try {
        const std::string request = c.request.substr(0, c.headLength);
        c.failed = handleRequest(request, c.reply, c.keepAlive) == 0;
    } catch (...) {
        c.failed = true;
    }
    handledAddress = nullptr;
    if (!c.failed && c.reply.more && !c.streaming) {
        c.streaming = true;
        streams_.fetch_add(1);
        std::lock_guard lock(streamsMutex_);
        ++streamsByAddress_[c.address];
    }
    releaseClient(c);
}

void SocketServer::releaseStream(Conn& c) {
    if (c.streaming) {
        c.streaming = false;
        streams_.fetch_sub(1);
        std::lock_guard lock(streamsMutex_);
        const auto it = streamsByAddress_.find(c.address);
        if (it != streamsByAddress_.end() && --it->second <= 0) streamsByAddress_.erase(it);
    }
}

void SocketServer::runJob(const std::shared_ptr<Conn>& c, bool handle) {
    try {
        if (handle) runHandler(*c);
        // The worker sends what the socket takes at once, so that the copying is spread over
        // the workers; the loop only finishes what had to wait.
        c->lastSend = c->failed ? SendResult::Failed : sendPending(*c, true);
    } catch (...) {
        c->failed = true;
        c->lastSend = SendResult::Failed;
    }
    {
        std::lock_guard lock(c->loop->doneMutex);
        c->loop->done.push_back(c);
    }
    c->loop->wake();
}

// The part of a reply that segment `i` holds: 0 the head, 1 the shared part, 2 the tail,
// 3 the piece last pulled from the body source.
const std::string* SocketServer::segmentData(const Conn& c, int i) {
    switch (i) {
        case 0:
            return &c.reply.bytes;
        case 1:
            return c.reply.shared ? &c.reply.shared->bytes() : nullptr;
        case 2:
            return &c.reply.tail;
        default:
            return &c.piece;
    }
}

// Whether the shared part goes from its file. Not before a body source: its pieces come later
// from a worker, and are copied anyway.
bool SocketServer::fromFile(const Conn& c) {
    return c.reply.shared && c.reply.shared->fd() >= 0 && !c.reply.more;
}

// A file part followed by a tail: sendfile pushes its last packet out on its own, so the socket
// is corked for the whole reply and the tail joins that packet. Cleared once the reply is sent.
void SocketServer::setCork(Conn& c, bool on) {
    if (c.corked == on) return;
    const int value = on ? 1 : 0;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    c.corked = on;
}

// A reply goes out in as few system calls as it allows: everything held in memory in one
// gathered send, and a large shared part straight from its file (the kernel sends it
// without copying it through the engine). A send that has more to follow at once says so
// (MSG_MORE), so the head and the start of the body share packets.
SocketServer::SendResult SocketServer::sendPending(Conn& c, bool mayPull) {
    for (;;) {
        // Skip what is already sent.
        while (c.segment < 3) {
            const std::string* data = segmentData(c, c.segment);
            if (data && c.offset < data->size()) break;
            ++c.segment;
            c.offset = 0;
        }
        if (c.segment == 3 && c.offset >= c.piece.size()) {
            if (!c.reply.more || c.sourceEnded) {
                setCork(c, false);
                return SendResult::Complete;
            }
            if (!mayPull) return SendResult::NeedPiece;
            c.piece.clear();
            c.offset = 0;
            const BodyStatus st = c.reply.more(c.piece, kSendPiece);
            if (st == BodyStatus::Failed) {
                c.failed = true;
                return SendResult::Failed;
            }
            if (st == BodyStatus::End) c.sourceEnded = true;
            continue;
        }
        ssize_t n;
        if (c.segment < 2 && fromFile(c) && !c.reply.tail.empty()) setCork(c, true);
        if (c.segment == 1 && fromFile(c)) {
            off_t at = static_cast<off_t>(c.offset);
            n = ::sendfile(c.fd, c.reply.shared->fd(), &at, c.reply.shared->size() - c.offset);
            if (n == 0) {
                // The file ended early: nothing more would ever come of it.
                c.keepAlive = false;
                return SendResult::Failed;
            }
        } else {
            // Everything in memory from here on, up to a part sent from its file.
            iovec parts[4];
            int count = 0;
            bool fileNext = false;
            for (int i = c.segment; i < 4; ++i) {
                const std::string* data = segmentData(c, i);
                if (!data) continue;
                const std::size_t from = i == c.segment ? c.offset : 0;
                if (i == 1 && fromFile(c)) {
                    fileNext = true;
                    break;
                }
                if (from >= data->size()) continue;
                parts[count].iov_base = const_cast<char*>(data->data() + from);
                parts[count].iov_len = data->size() - from;
                ++count;
            }
            // Only a file part is sure to follow at once. A body source may end with nothing
            // more, and bytes held back for a send that never comes would wait unsent.
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | (fileNext ? MSG_MORE : 0));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            // The rest waits until the socket can take more.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::Blocked;
            if (errno != EPIPE && errno != ECONNRESET)
                log("send(...) failure", "ClientThread, Primary Send", errno);
            c.keepAlive = false;
            return SendResult::Failed;
        }
        c.sentTotal += static_cast<std::size_t>(n);
        c.lastActivityMs = nowMs();
        // Move the position over what was taken, across parts.
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            const std::string* data = segmentData(c, c.segment);
            const std::size_t rest = data ? data->size() - std::min(c.offset, data->size()) : 0;
            if (left < rest) {
                c.offset += left;
                break;
            }
            left -= rest;
            if (c.segment == 3) {
                c.offset = c.piece.size();
                break;
            }
            ++c.segment;
            c.offset = 0;
        }
    }
}

void SocketServer::afterSend(const std::shared_ptr<Conn>& c, SendResult r) {
    switch (r) {
        case SendResult::Complete:
            finishReply(c);
            break;
        case SendResult::Blocked:
            watch(c, EPOLLOUT);
            break;
        case SendResult::NeedPiece:
            dispatch(c, false);  // the next piece comes from a worker
            break;
        case SendResult::Failed:
            closeConn(c);
            break;
    }
}

void SocketServer::writeSome(const std::shared_ptr<Conn>& c) {
    afterSend(c, sendPending(*c, false));
}

void SocketServer::finishReply(const std::shared_ptr<Conn>& c) {
    onSent(c->sentTotal);
    releaseClient(*c);
    releaseStream(*c);
    if (c->closeAfterSend) {
        // The client may still be sending: closing now would reset the connection and could
        // lose the answer. Read and drop the rest for a moment, then close.
        ::shutdown(c->fd, SHUT_WR);
        c->state = Conn::State::Draining;
        c->lastActivityMs = nowMs();
        watch(c, EPOLLIN | EPOLLRDHUP);
        return;
    }
    if (!c->keepAlive) {
        closeConn(c);
        return;
    }
    c->reply = Reply{};
    c->piece = std::string();
    // A request sent behind this one is already here: it is framed on the loop's next turn.
    c->request.erase(0, c->headLength);
    c->headLength = 0;
    if (c->request.capacity() > 4096) c->request.shrink_to_fit();
    account(*c);
    c->state = Conn::State::Reading;
    watch(c, EPOLLIN | EPOLLRDHUP);
    if (!c->request.empty()) c->loop->ready.push_back(c);
}

void SocketServer::releaseClient(Conn& c) {
    if (c.inHand.exchange(false)) clientCount_.fetch_sub(1);
}

void SocketServer::closeConn(const std::shared_ptr<Conn>& c) {
    if (c->fd < 0) return;
    releaseClient(*c);
    // A connection being handled is closed once its worker hands it back.
    if (c->state == Conn::State::Busy) {
        c->failed = true;
        return;
    }
    releaseStream(*c);
    forgetConn(*c);
    const int fd = c->fd;
    ::close(fd);  // also leaves the epoll set
    c->fd = -1;
    account(*c);
    c->request = std::string();
    c->reply = Reply{};
    c->piece = std::string();
    std::vector<std::shared_ptr<Conn>>& conns = c->loop->conns;
    if (static_cast<std::size_t>(fd) < conns.size() && conns[static_cast<std::size_t>(fd)] == c)
        conns[static_cast<std::size_t>(fd)].reset();
    c->loop->owned.fetch_sub(1);
}

void SocketServer::drain(const std::shared_ptr<Conn>& c) {
    std::vector<char>& buffer = c->loop->recvBuffer;
    buffer.resize(kReceiveBuffer);
    const ssize_t n = ::recv(c->fd, buffer.data(), buffer.size(), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        closeConn(c);
}

void SocketServer::sweepTimeouts(Loop& l) {
    const long long now = nowMs();
    for (std::size_t i = 0; i < l.conns.size(); ++i) {
        std::shared_ptr<Conn> c = l.conns[i];
        if (!c || c->state == Conn::State::Busy) continue;
        if (c->state == Conn::State::Draining) {
            if (now - c->lastActivityMs >= kDrainMs) closeConn(c);
        } else if (c->state == Conn::State::Writing) {
            // A reply the client takes next to nothing of: the client is gone or stalling on
            // purpose, holding a descriptor.
            if (!c->pace.keepsUp(now, c->sentTotal, sendTimeoutMs_, minSendRate_)) closeConn(c);
        } else if (clientTimeoutMs_ > 0 && now - c->lastActivityMs >= clientTimeoutMs_) {
            closeConn(c);
        }
    }
    // Memory held for heads that are gone goes back to the system, not only to the heap.
    const std::size_t peak = heldPeak_.load();
    const std::size_t held = held_.load();
    if (peak > (4u << 20) && held < peak / 4) {
        ::malloc_trim(0);
        heldPeak_.store(held);
    }
}

// The idlest of this loop's connections, readers of a reply included.
bool SocketServer::evictIdlest(Loop& l) {
    std::shared_ptr<Conn> idlest;
    for (const auto& c : l.conns) {
        if (!c || !mayGiveWay(*c)) continue;
        if (!idlest || c->lastActivityMs < idlest->lastActivityMs) idlest = c;
    }
    if (!idlest) return false;
    closeConn(idlest);
    return true;
}

}  // namespace zarnik
