#include "web/socket_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "web/socket_server_internal.h"

namespace zarnik {

namespace {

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

}  // namespace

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

}  // namespace zarnik
