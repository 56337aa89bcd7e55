// The send path: a built reply goes out to its connection, piece by piece as the socket takes it.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "web/socket_server.h"
#include "web/socket_server_internal.h"

namespace zarnik {

// The bytes of segment `i` held in memory: 0 the head, 1 the shared part, 2 the tail, 3 the
// piece last pulled from the body source. Null for no shared part, or one held in its file.
const std::string* SocketServer::segmentData(const Conn& c, int i) {
    switch (i) {
        case 0:
            return &c.reply.bytes;
        case 1:
            return c.reply.shared && !fromFile(c) ? &c.reply.shared->bytes() : nullptr;
        case 2:
            return &c.reply.tail;
        default:
            return &c.piece;
    }
}

// How many bytes segment `i` holds, in memory or in its file.
std::size_t SocketServer::segmentSize(const Conn& c, int i) {
    if (i == 1) return c.reply.shared ? c.reply.shared->size() : 0;
    return segmentData(c, i)->size();
}

// Whether the shared part goes from its file: it has one, and then holds no bytes in memory.
bool SocketServer::fromFile(const Conn& c) {
    return c.reply.shared && c.reply.shared->fd() >= 0;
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
            if (c.offset < segmentSize(c, c.segment)) break;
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
                if (i == 1 && fromFile(c)) {
                    fileNext = true;
                    break;
                }
                const std::string* data = segmentData(c, i);
                if (!data) continue;
                const std::size_t from = i == c.segment ? c.offset : 0;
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
            const std::size_t size = segmentSize(c, c.segment);
            const std::size_t rest = size - std::min(c.offset, size);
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

}  // namespace zarnik
