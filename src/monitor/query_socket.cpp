#include "monitor/query_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace zarnik {

namespace {

constexpr const char* kSocketName = "zarnik.sock";
constexpr std::size_t kMaxRequest = 4096;
constexpr std::size_t kMaxClients = 32;  // served at once; more wait in the listen queue
constexpr auto kRequestWait = std::chrono::seconds(2);
constexpr auto kSilentAfter = std::chrono::milliseconds(250);
constexpr auto kReplyWait = std::chrono::seconds(10);

// A socket address for `file`. When its path does not fit, the directory is opened and named
// through /proc/self/fd; *dirFd keeps it open for as long as the address is used.
bool socketAddress(const std::filesystem::path& file, sockaddr_un& addr, int* dirFd,
                   std::string* error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string path = file.string();
    *dirFd = -1;
    if (path.size() >= sizeof addr.sun_path) {
        *dirFd = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0) {
            if (error) *error = file.parent_path().string() + ": " + std::strerror(errno);
            return false;
        }
        path = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + file.filename().string();
        if (path.size() >= sizeof addr.sun_path) {
            if (error) *error = "socket name too long: " + file.string();
            return false;
        }
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on `fd` until the deadline; false on time-out, error, or when `wakeFd`
// (when given) signals the end.
bool waitUntil(int fd, short events, Deadline deadline, int wakeFd) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int r = ::poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (wakeFd >= 0 && p[1].revents)) return false;
        return true;
    }
}

// Reads up to a line feed within the deadline; false on time-out, error, an over-long line or
// the end signalled on `wakeFd`.
bool readLine(int fd, std::string& line, Deadline deadline, int wakeFd = -1) {
    line.clear();
    char buf[512];
    for (;;) {
        if (!waitUntil(fd, POLLIN, deadline, wakeFd)) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();  // a last line without its line feed
        line.append(buf, static_cast<std::size_t>(n));
        auto nl = line.find('\n');
        if (nl != std::string::npos) {
            line.resize(nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (line.size() > kMaxRequest) return false;
    }
}

// Sends all of `text`; a peer that stops reading is given up at the deadline.
bool sendAllText(int fd, const std::string& text, Deadline deadline, int wakeFd = -1) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitUntil(fd, POLLOUT, deadline, wakeFd)) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path querySocketPath(const std::filesystem::path& stationDir) {
    return stationDir / kSocketName;
}

bool QuerySocketServer::start(const std::filesystem::path& stationDir, Handler handler,
                              std::string* error) {
    stop();
    handler_ = std::move(handler);
    socketFile_ = querySocketPath(stationDir);
    sockaddr_un addr;
    int dirFd = -1;
    if (!socketAddress(socketFile_, addr, &dirFd, error)) return false;
    Fd dir(dirFd);
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(addr.sun_path);
    // Only the station's own user may ask it or change its list: the socket is made private
    // before it listens, so nobody else can connect in between.
    if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(addr.sun_path, 0600) != 0 || ::listen(sock.fd, 128) != 0) {
        if (error) *error = socketFile_.string() + ": " + std::strerror(errno);
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    listenFd_ = sock.fd;
    sock.fd = -1;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void QuerySocketServer::stop() {
    if (thread_.joinable()) {
        // The wake counter stays set, so every client thread sees it too.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    reap(true);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        // Only our own socket file goes: a later instance may already have made its own.
        std::error_code ec;
        std::filesystem::remove(socketFile_, ec);
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void QuerySocketServer::reap(bool all) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (all || it->state->done.load()) {
            it->thread.join();
            ::close(it->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void QuerySocketServer::cutSilentClient() {
    // A client that speaks sends its line as it connects: one quiet this long is silent.
    const auto quietSince = std::chrono::steady_clock::now() - kSilentAfter;
    for (Client& c : clients_) {
        if (c.state->phase.load() == Cut && !c.state->done.load()) return;
    }
    for (Client& c : clients_) {
        if (c.accepted > quietSince) break;  // the list is in the order clients came
        int reading = Reading;
        if (c.state->phase.compare_exchange_strong(reading, Cut)) {
            // Wakes its wait; the socket stays open (and its number ours) until it is reaped.
            ::shutdown(c.fd, SHUT_RDWR);
            return;
        }
    }
}

void QuerySocketServer::serve() {
    for (;;) {
        reap(false);
        // At the bound, a new client waits in the listen queue until a served one is done; a
        // silent one makes room for it at once.
        const bool full = clients_.size() >= kMaxClients;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, full ? 20 : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[0].revents & POLLIN)) return;
        if (!(fds[1].revents & POLLIN)) continue;
        if (full) {
            cutSilentClient();
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto state = std::make_shared<ClientState>();
        try {
            clients_.push_back(
                {fd, state, std::chrono::steady_clock::now(), std::thread([this, fd, state] {
                     serveClient(fd, *state);
                     state->done.store(true);
                 })});
        } catch (const std::system_error&) {
            ::close(fd);  // no thread to be had: this client is dropped, the next may fare better
        }
    }
}

void QuerySocketServer::serveClient(int fd, ClientState& state) {
    // Requests are one short line each; a client that says nothing is dropped soon.
    std::string request;
    if (!readLine(fd, request, std::chrono::steady_clock::now() + kRequestWait, wakeFd_)) return;
    int reading = Reading;
    if (!state.phase.compare_exchange_strong(reading, Handling)) return;  // cut meanwhile
    sendAllText(fd, handler_(request) + "\n", std::chrono::steady_clock::now() + kReplyWait,
                wakeFd_);
}

QueryStatus sendStationRequest(const std::filesystem::path& stationDir, const std::string& request,
                               std::string& reply, std::string* error, int timeoutMs,
                               bool* delivered) {
    if (delivered) *delivered = false;
    sockaddr_un addr;
    int dirFd = -1;
    const auto file = querySocketPath(stationDir);
    if (!socketAddress(file, addr, &dirFd, error)) {
        // No such directory: certainly no station there.
        return dirFd < 0 && !std::filesystem::exists(stationDir) ? QueryStatus::NoStation
                                                                 : QueryStatus::Failed;
    }
    Fd dir(dirFd);
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return QueryStatus::Failed;
    }
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return QueryStatus::NoStation;
        if (error) *error = file.string() + ": " + std::strerror(errno);
        return QueryStatus::Failed;
    }
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!sendAllText(sock.fd, request + "\n", deadline)) {
        if (error) *error = std::string("send: ") + std::strerror(errno);
        return QueryStatus::Failed;
    }
    if (delivered) *delivered = true;
    if (!readLine(sock.fd, reply, deadline)) {
        if (error) *error = "the station did not answer";
        return QueryStatus::Failed;
    }
    return QueryStatus::Ok;
}

}  // namespace zarnik
