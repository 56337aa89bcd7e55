// Who may hold a connection: the cap over all loops, each client address's share of it, the
// bound on bytes held for unfinished heads, and which connection makes room when one must.

#include <sys/resource.h>

#include <algorithm>

#include "web/socket_server.h"
#include "web/socket_server_internal.h"

namespace zarnik {

namespace {

int softDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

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
