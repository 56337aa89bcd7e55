/*
 * Runs every simulated server from one thread: listeners on consecutive loopback ports feed one
 * epoll loop, each accepted connection gets a Conn slot indexed by its descriptor, and each
 * request is parsed and answered by respond(). A connection moves from Reading (or Draining for
 * closing servers), through an optional Delayed wait, into Writing, Streaming or Silent, and ends
 * in closeConn. A min-heap of timers drives delayed replies, stream top-ups, read timeouts and
 * accept retries. A per-slot generation, copied into epoll data and into timers, makes events and
 * timers of a closed connection harmless. When descriptors run out, listeners wait in a queue
 * until one is freed or the retry timer fires.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <queue>
#include <random>

namespace streamsim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Largest request head kept; readConn stops appending at this size and treats a full buffer as a
// complete head.
constexpr size_t kMaxHead = 16384;
// Size of one filler chunk, and so of every stream top-up with the filler.
constexpr size_t kStreamChunk = 4096;
// A stream is topped up only while fewer than this many bytes are still unsent. A client that
// stops reading therefore holds at most about this much plus one chunk.
constexpr size_t kStreamBacklog = 65536;  // stop topping up a stream the client does not read
constexpr auto kStreamPeriod = 250ms;
constexpr auto kReadTimeout = 60s;
constexpr auto kDrainTimeout = 10s;
constexpr auto kAcceptRetry = 100ms;
// Each loop pass in acceptFrom counts, failed attempts included. After this many, the listener
// goes to the back of pendingAccepts_.
constexpr int kAcceptBurst = 64;  // accepts per listener before others get their turn
// raiseFileLimit refuses to start unless the limit covers one listener per server plus this many.
constexpr int kReservedFds = 32;  // stdio, epoll, signalfd, log file, ready file
// Tags in the high bits of epoll data mark sources that are not connections. A listener's tag is
// ORed with its index in listeners_.
constexpr uint64_t kListenerTag = 1ULL << 63;
constexpr uint64_t kSignalTag = 1ULL << 62;
constexpr uint64_t kWatchTag = 1ULL << 61;

// Reading and Draining accept request bytes. Delayed waits for a Reply timer. Writing closes, or
// turns Silent for Hold, once the reply is flushed. Streaming is topped up by Stream timers.
enum class State { Reading, Delayed, Writing, Streaming, Silent, Draining };
enum class TimerKind { Reply, Stream, Timeout, AcceptRetry };

struct Conn {
    bool open = false;
    bool eof = false;         // the client will send nothing more
    bool wantWrite = false;   // waiting for room in the send buffer
    bool logged = false;      // a closing connection's request has been logged
    bool registered = false;  // in the epoll set
    // Incremented by closeConn. Epoll data and timers carry the value from when they were set up,
    // so one that no longer matches is ignored.
    uint32_t gen = 0;         // tells events and timers of an earlier connection on the fd apart
    // Mask last given to epoll_ctl, compared by updateInterest to skip redundant calls.
    uint32_t events = 0;
    size_t server = 0;
    State state = State::Reading;
    std::string in;
    std::string out;
    // Offset into `out` of the first unsent byte.
    size_t sent = 0;
    Reply pending;      // the delayed reply
    bool mp3 = false;   // streams decodable MP3 frames rather than filler
    bool hold = false;  // stays open once the reply is written
};

// Timers are never removed early. A stale one is skipped in runTimers when the slot is closed or
// its gen differs. fd is -1 for AcceptRetry.
struct Timer {
    Clock::time_point when;
    int fd;
    uint32_t gen;
    TimerKind kind;
    // With std::greater in timers_, this makes the heap a min-heap, so top() is the earliest
    // deadline.
    bool operator>(const Timer& other) const { return when > other.when; }
};

// Keeps each log record on one line with tab-separated fields. Backslash is doubled first, so a
// literal "\n" in the input logs as "\\n" and stays distinct from an escaped newline.
std::string escapeForLog(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// Audio-like filler: MPEG frame headers every 417 bytes between pseudo-random bytes (no NULs, so
// clients that keep text up to the first NUL still see every byte).
// Ten silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes, all side information
// zero), about a quarter second of sound a browser's audio element really decodes and plays.
std::string makeMp3() {
    // Ten copies of one 417-byte frame give 4170 bytes, appended once after the reply text and
    // again on each Stream timer.
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x64';
    std::string out;
    for (int i = 0; i < 10; ++i) out += frame;
    return out;
}

// A fixed seed gives the same chunk on every run.
std::string makeAudio() {
    std::string audio(kStreamChunk, '\0');
    std::mt19937 rng(365);
    for (size_t i = 0; i < audio.size(); ++i) {
        // 1 + rng() % 255 is always 1..255, never a NUL.
        audio[i] = static_cast<char>(1 + rng() % 255);
    }
    // With 4096 bytes, headers land at offsets 0, 417, …, 3753: ten of them. i + 4 <= size keeps
    // the last header whole.
    for (size_t i = 0; i + 4 <= audio.size(); i += 417) {
        audio[i] = '\xFF';
        audio[i + 1] = '\xFB';
        audio[i + 2] = '\x90';
        audio[i + 3] = '\x64';
    }
    return audio;
}

// Reads the kernel's ephemeral port range. If the file is missing, unreadable or inconsistent (a
// <= 0 or b < a), it falls back to 32768–60999.
std::pair<int, int> ephemeralRange() {
    int lo = 32768, hi = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int a = 0, b = 0;
    if (in >> a >> b && a > 0 && b >= a) {
        lo = a;
        hi = b;
    }
    return {lo, hi};
}

// Slots in conns_ are indexed by file descriptor. This works because conns_ holds fileLimit_
// entries and accepted descriptors at or beyond that are closed at once.
class Simulator {
  public:
    explicit Simulator(const Options& options)
        : options_(options), audio_(makeAudio()), mp3_(makeMp3()) {}
    ~Simulator();
    int run();

  private:
    bool raiseFileLimit();
    bool bindAll();
    int bindRange(int base, size_t count, int& failedPort);
    void closeListeners();
    bool announce();
    void loop();

    void acceptFrom(size_t index);
    void drainPendingAccepts();
    void onConn(int fd, uint32_t events);
    void readConn(int fd);
    void handleRequest(int fd);
    void startReply(int fd, Reply reply);
    void flush(int fd);
    void closeConn(int fd, bool reset = false);
    void updateInterest(int fd);
    void addTimer(Clock::duration after, int fd, TimerKind kind);
    void runTimers();
    int nextTimeoutMs() const;
    void logRequest(size_t server, const std::string& head, const Request& request);
    Figures figuresOf(size_t index) const;

    const Options& options_;
    const std::string audio_;
    const std::string mp3_;
    int basePort_ = 0;
    size_t fileLimit_ = 1024;
    int epoll_ = -1;
    int signals_ = -1;
    FILE* log_ = nullptr;
    bool stop_ = false;
    bool starved_ = false;  // out of file descriptors: accept again once one is freed
    bool retryScheduled_ = false;
    std::vector<int> listeners_;
    std::vector<bool> acceptPending_;
    std::deque<size_t> pendingAccepts_;
    std::vector<Conn> conns_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
};

Simulator::~Simulator() {
    // The slot index is the descriptor, so open slots are closed by their index.
    for (size_t fd = 0; fd < conns_.size(); ++fd) {
        if (conns_[fd].open) ::close(static_cast<int>(fd));
    }
    closeListeners();
    if (signals_ >= 0) ::close(signals_);
    if (epoll_ >= 0) ::close(epoll_);
    if (log_ != nullptr) std::fclose(log_);
}

bool Simulator::raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    rlim_t wanted = limit.rlim_max;
    // Caps the wanted limit at 2^20 (1048576) whether the hard limit is unlimited or larger. This
    // bounds the conns_ vector sized from it.
    if (wanted == RLIM_INFINITY || wanted > (1u << 20)) wanted = 1u << 20;
    // A nonzero fdLimit can only lower the value, which lets a run deliberately run out of
    // descriptors.
    if (options_.fdLimit > 0 && options_.fdLimit < wanted) wanted = options_.fdLimit;
    if (limit.rlim_cur != wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        // If raising fails, the current limit is kept and used as fileLimit_.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    fileLimit_ = limit.rlim_cur == RLIM_INFINITY ? (1u << 20) : limit.rlim_cur;
    const size_t needed = options_.servers.size() + kReservedFds;
    if (needed > fileLimit_) {
        std::fprintf(stderr,
                     "streamsim: %zu servers need more than the open-file limit of %zu allows\n",
                     options_.servers.size(), fileLimit_);
        return false;
    }
    return true;
}

void Simulator::closeListeners() {
    // Clearing listeners_ lets a failed bindRange attempt start the next attempt from an empty
    // list.
    for (int fd : listeners_) ::close(fd);
    listeners_.clear();
}

// Binds `count` listeners on consecutive ports from `base`. Returns 0, or the errno of the
// first port that failed (its port in `failedPort`); on failure nothing stays bound.
int Simulator::bindRange(int base, size_t count, int& failedPort) {
    // Listener i ends up at listeners_[i] and port base + i; acceptFrom and logRequest rely on
    // that mapping.
    listeners_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int port = base + static_cast<int>(i);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failedPort = port;
            int err = errno;
            closeListeners();
            return err;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Loopback only: the servers are never reachable from other hosts.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, SOMAXCONN) != 0) {
            int err = errno;
            ::close(fd);
            failedPort = port;
            closeListeners();
            return err;
        }
        listeners_.push_back(fd);
    }
    return 0;
}

bool Simulator::bindAll() {
    const size_t count = options_.servers.size();
    int failedPort = 0;
    if (options_.basePort != 0) {
        // Example: basePort 65530 with 10 servers needs up to 65539, so the run is refused before
        // binding anything.
        if (options_.basePort + count - 1 > 65535) {
            std::fprintf(stderr, "streamsim: ports %d to %zu do not fit below 65536\n",
                         options_.basePort, options_.basePort + count - 1);
            return false;
        }
        if (int err = bindRange(options_.basePort, count, failedPort)) {
            std::fprintf(stderr, "streamsim: cannot listen on 127.0.0.1:%d: %s\n", failedPort,
                         std::strerror(err));
            return false;
        }
        basePort_ = options_.basePort;
        return true;
    }
    // Search a free range outside the kernel's ephemeral range first, so that outgoing
    // connections cannot take a port while we bind. Small runs start at the top, leaving long
    // free stretches below for large ones.
    auto [ephLo, ephHi] = ephemeralRange();
    // The two areas outside the ephemeral range. With the default 32768–60999 these are 1024–32767
    // and 61000–65535.
    const std::pair<int, int> low{1024, ephLo - 1}, high{ephHi + 1, 65535};
    std::vector<std::pair<int, int>> areas;
    if (count <= 1000) {
        areas = {high, low};
    } else {
        areas = {low, high};
    }
    // Falls back to the whole unprivileged range if neither area has a free run.
    areas.push_back({1024, 65535});
    std::mt19937 rng(static_cast<unsigned>(::getpid()) ^
                     static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    const int span = static_cast<int>(count);
    for (auto [lo, hi] : areas) {
        // An area narrower than the run is skipped. In the last area this also covers runs of more
        // than 64512 ports.
        if (hi - lo + 1 < span) continue;
        // Walk the area once from a random start, jumping past every port in use.
        const int start = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo - span + 2));
        int base = start;
        bool wrapped = false;
        for (;;) {
            // After wrapping to the area's start, reaching the random start again means every base
            // has been covered once.
            if (wrapped && base >= start) break;
            if (base + span - 1 > hi) {
                if (wrapped) break;
                wrapped = true;
                base = lo;
                continue;
            }
            int err = bindRange(base, count, failedPort);
            if (err == 0) {
                basePort_ = base;
                return true;
            }
            // Only "in use" and "not permitted" mean another base may work. Any other error ends
            // the search.
            if (err != EADDRINUSE && err != EACCES) {
                std::fprintf(stderr, "streamsim: cannot listen on 127.0.0.1:%d: %s\n", failedPort,
                             std::strerror(err));
                return false;
            }
            // Skips every base whose run would include the failed port, since no run containing it
            // can bind.
            base = failedPort + 1;
        }
    }
    std::fprintf(stderr, "streamsim: found no %zu free consecutive ports on 127.0.0.1\n", count);
    return false;
}

bool Simulator::announce() {
    char line[64];
    // Example: base 61000 with 10 servers gives "READY 61000 10".
    std::snprintf(line, sizeof line, "READY %d %zu\n", basePort_, options_.servers.size());
    if (!options_.readyFile.empty()) {
        // Written aside and renamed, so a reader never sees half a line.
        const std::string temp = options_.readyFile + ".tmp";
        FILE* f = std::fopen(temp.c_str(), "w");
        if (f == nullptr || std::fputs(line, f) < 0 || std::fclose(f) != 0 ||
            std::rename(temp.c_str(), options_.readyFile.c_str()) != 0) {
            std::fprintf(stderr, "streamsim: cannot write %s: %s\n", options_.readyFile.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
    return true;
}

Figures Simulator::figuresOf(size_t index) const {
    // Wall-clock seconds as a double, so figuresAt sees fractions and periods below a second
    // change figures.
    const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
    return figuresAt(options_.servers[index], index, options_.variation, now.count());
}

int Simulator::run() {
    if (options_.servers.empty()) {
        std::fprintf(stderr, "streamsim: no servers configured\n");
        return 2;
    }
    // The signals are blocked before signalfd is created so SIGTERM and SIGINT arrive as readable
    // data on signals_ instead of ending the process. SIGPIPE is ignored so writing to a closed
    // peer fails with an error.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    signals_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0) {
        std::fprintf(stderr, "streamsim: %s\n", std::strerror(errno));
        return 1;
    }
    if (!options_.logFile.empty()) {
        log_ = std::fopen(options_.logFile.c_str(), "we");
        if (log_ == nullptr) {
            std::fprintf(stderr, "streamsim: cannot open log %s: %s\n", options_.logFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // The file limit must be settled before binding, and conns_ is sized from it just after.
    if (!raiseFileLimit() || !bindAll()) return 1;
    conns_.resize(fileLimit_);
    acceptPending_.assign(listeners_.size(), false);

    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSignalTag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &ev);
    if (options_.watchFd >= 0) {
        ev.events = EPOLLIN;
        ev.data.u64 = kWatchTag;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, options_.watchFd, &ev) != 0) {
            std::fprintf(stderr, "streamsim: cannot watch fd %d: %s\n", options_.watchFd,
                         std::strerror(errno));
            return 1;
        }
    }
    for (size_t i = 0; i < listeners_.size(); ++i) {
        // Edge-triggered: a listener we cannot serve for lack of descriptors waits in
        // pendingAccepts_ instead of waking the loop again and again.
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u64 = kListenerTag | i;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listeners_[i], &ev) != 0) {
            std::fprintf(stderr, "streamsim: epoll: %s\n", std::strerror(errno));
            return 1;
        }
    }
    // Announced only after every listener is bound and in the epoll set, so a reader of the READY
    // line can connect at once.
    if (!announce()) return 1;
    loop();
    return 0;
}

int Simulator::nextTimeoutMs() const {
    // Zero wait while listeners are queued and descriptors are available, so drainPendingAccepts
    // runs on the next pass without sleeping.
    if (!pendingAccepts_.empty() && !starved_) return 0;
    if (timers_.empty()) return -1;
    auto wait = timers_.top().when - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    // Rounded up, so a 0.3 ms wait becomes 1 ms rather than 0, which would spin until the
    // deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void Simulator::loop() {
    std::vector<epoll_event> events(1024);
    while (!stop_) {
        int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), nextTimeoutMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "streamsim: epoll_wait: %s\n", std::strerror(errno));
            return;
        }
        // stop_ is checked per event, so events after a stop signal in the same batch are not
        // handled.
        for (int i = 0; i < n && !stop_; ++i) {
            const uint64_t data = events[i].data.u64;
            if (data == kSignalTag) {
                signalfd_siginfo info;
                while (::read(signals_, &info, sizeof info) == sizeof info) stop_ = true;
            } else if (data == kWatchTag) {
                char buf[64];
                ssize_t r = ::read(options_.watchFd, buf, sizeof buf);
                // The watched pipe's data is discarded. End of file or a real read error means the
                // other end is gone.
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) stop_ = true;
            } else if (data & kListenerTag) {
                acceptFrom(static_cast<size_t>(data & ~kListenerTag));
            } else {
                // Connection data carries the fd in its low 32 bits and the generation in its high
                // 32 bits (see updateInterest).
                const int fd = static_cast<int>(data & 0xffffffffu);
                const auto gen = static_cast<uint32_t>(data >> 32);
                // Events for a slot closed or reused earlier in the same batch fail this check and
                // are dropped.
                if (conns_[fd].open && conns_[fd].gen == gen) onConn(fd, events[i].events);
            }
        }
        // Timers run and queued listeners are drained after each batch of events, including on a
        // timeout with no events.
        runTimers();
        drainPendingAccepts();
    }
}

void Simulator::acceptFrom(size_t index) {
    for (int accepted = 0;; ++accepted) {
        // Listeners are edge-triggered, so one left unfinished must be queued here or its waiting
        // connections would not be signalled again.
        if (accepted == kAcceptBurst || starved_) {
            // Come back after the other listeners have had their turn.
            if (!acceptPending_[index]) {
                acceptPending_[index] = true;
                pendingAccepts_.push_back(index);
            }
            return;
        }
        int fd = ::accept4(listeners_[index], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern only one connection, so the loop tries the next.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the connection waits in the backlog until one is freed
                // (or the retry timer fires).
                starved_ = true;
                if (!retryScheduled_) {
                    retryScheduled_ = true;
                    addTimer(kAcceptRetry, -1, TimerKind::AcceptRetry);
                }
                // The next pass sees starved_ and queues this listener.
                continue;  // goes to the pending branch above
            }
            return;  // EAGAIN: nothing more waiting
        }
        // No slot exists for this descriptor, so the connection is closed right away.
        if (static_cast<size_t>(fd) >= conns_.size()) {
            ::close(fd);
            continue;
        }
        Conn& c = conns_[fd];
        c.open = true;
        c.eof = false;
        c.wantWrite = false;
        c.logged = false;
        c.registered = false;
        c.server = index;
        c.sent = 0;
        const Kind kind = options_.servers[index].kind;
        // Kind::Close servers answer with a FIN and no bytes, but still read the request so it is
        // logged.
        if (kind == Kind::Close) {
            // A FIN without a byte; the request is read and dropped so that closing later
            // does not turn into a reset.
            ::shutdown(fd, SHUT_WR);
            c.state = State::Draining;
            // A client that never hangs up is closed after kDrainTimeout by the Timeout timer.
            addTimer(kDrainTimeout, fd, TimerKind::Timeout);
        } else {
            c.state = State::Reading;
            // A client that sends no complete head within kReadTimeout is closed by the Timeout
            // timer.
            addTimer(kReadTimeout, fd, TimerKind::Timeout);
        }
        updateInterest(fd);
    }
}

void Simulator::drainPendingAccepts() {
    // n is a snapshot of the queue size, so a listener queued again during this pass waits for the
    // next loop pass. Draining stops as soon as descriptors run out again.
    for (size_t n = pendingAccepts_.size(); n > 0 && !starved_ && !pendingAccepts_.empty(); --n) {
        size_t index = pendingAccepts_.front();
        pendingAccepts_.pop_front();
        acceptPending_[index] = false;
        acceptFrom(index);
    }
}

void Simulator::updateInterest(int fd) {
    Conn& c = conns_[fd];
    uint32_t want = 0;
    // After EOF, read interest is dropped. A level-triggered readable socket at end of file would
    // otherwise wake the loop on every pass.
    if (!c.eof) want |= EPOLLIN;
    if (c.wantWrite) want |= EPOLLOUT;
    if (c.registered && c.events == want) return;
    epoll_event ev{};
    ev.events = want;  // errors and hang-ups are reported even with no interest
    // The generation in the high bits lets loop() tell this connection's events from those of an
    // earlier connection on the same fd.
    ev.data.u64 = (static_cast<uint64_t>(c.gen) << 32) | static_cast<uint32_t>(fd);
    // A slot is re-added after closeConn because close removed the descriptor from the epoll set
    // and cleared registered.
    epoll_ctl(epoll_, c.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    c.registered = true;
    c.events = want;
}

void Simulator::onConn(int fd, uint32_t events) {
    const uint32_t gen = conns_[fd].gen;
    // On a socket error the connection is closed without reading or writing.
    if (events & EPOLLERR) {
        closeConn(fd);
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP)) {
        // A hang-up can arrive together with the client's last bytes (a request sent just
        // before it closed): read them first, so they are handled and logged.
        readConn(fd);
        // Reading may have closed the slot, or closed and reused it through handleRequest, so the
        // check compares gen as well.
        if (!conns_[fd].open || conns_[fd].gen != gen) return;
        if (events & EPOLLHUP) {
            // Gone in both directions: nowhere to write any more.
            closeConn(fd);
            return;
        }
    }
    // A write is attempted only if reading left the connection open.
    if (events & EPOLLOUT) flush(fd);
}

void Simulator::readConn(int fd) {
    Conn& c = conns_[fd];
    char buf[16384];
    bool failed = false;
    for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            // Bytes arriving after the head was taken, or after a closing server logged its
            // request, are read only to keep the socket empty and are discarded.
            const bool keep =
                c.state == State::Reading || (c.state == State::Draining && !c.logged);
            if (keep && c.in.size() < kMaxHead) {
                // Appends only up to kMaxHead. Example: 16000 bytes held and 1000 received keeps
                // 384.
                c.in.append(buf, std::min(static_cast<size_t>(r), kMaxHead - c.in.size()));
            }
            continue;
        }
        if (r == 0) {
            c.eof = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            failed = true;
        }
        break;
    }
    if (failed) {
        closeConn(fd);
        return;
    }
    if (c.state == State::Reading) {
        // A head counts as complete at its blank line, at the size cap, or when the client closes
        // after sending anything.
        if (requestHeadComplete(c.in) || c.in.size() >= kMaxHead || (c.eof && !c.in.empty())) {
            handleRequest(fd);
            return;
        }
        // A client that closes without sending a byte is closed without a log record.
        if (c.eof) closeConn(fd);
        return;
    }
    if (c.state == State::Draining && !c.logged &&
        (requestHeadComplete(c.in) || c.in.size() >= kMaxHead || (c.eof && !c.in.empty()))) {
        // Closing servers send nothing, but what the client asked is still on record.
        c.logged = true;
        logRequest(c.server, c.in, parseRequest(c.in));
        // Swapping with an empty string releases the buffer's memory, which clear() may keep.
        std::string().swap(c.in);
    }
    if (c.eof) {
        // A client that hangs up ends silent, streaming and draining connections; a reply
        // still owed (delayed or being written) is sent to its half-closed socket.
        if (c.state == State::Silent || c.state == State::Streaming || c.state == State::Draining) {
            // Delayed and Writing connections stay open after the client's EOF, and updateInterest
            // drops read interest for them.
            closeConn(fd);
        } else {
            updateInterest(fd);
        }
    }
}

void Simulator::logRequest(size_t server, const std::string& head, const Request& request) {
    if (log_ == nullptr) return;
    // Port, request line, Authorization value and full head, tab-separated and escaped.
    std::fprintf(log_, "%d\t%s\t%s\t%s\n", basePort_ + static_cast<int>(server),
                 escapeForLog(request.line).c_str(), escapeForLog(request.authorization).c_str(),
                 escapeForLog(head).c_str());
    std::fflush(log_);
}

void Simulator::handleRequest(int fd) {
    Conn& c = conns_[fd];
    size_t end = c.in.find("\r\n\r\n");
    // Keeps the head up to and including its blank line. Without a blank line (cap reached or
    // client closed), the whole buffer is the head.
    std::string head = end == std::string::npos ? c.in : c.in.substr(0, end + 4);
    std::string().swap(c.in);
    const Request request = parseRequest(head);
    logRequest(c.server, head, request);
    const ServerSpec& spec = options_.servers[c.server];
    ServerContext context;
    context.index = c.server;
    context.basePort = basePort_;
    context.servers = &options_.servers;
    // Lets respond() ask for the current figures of any server in the run, not only this one.
    context.figuresOf = [this](size_t i) { return figuresOf(i); };
    context.now = std::time(nullptr);
    Reply reply = respond(spec, request, context);
    // A Silent reply is not delayed, since it sends nothing anyway. The Delayed state still
    // watches for input so a client EOF is seen.
    if (spec.delaySeconds > 0 && reply.action != Action::Silent) {
        c.state = State::Delayed;
        c.pending = std::move(reply);
        updateInterest(fd);
        // Fractional delays are kept. For example, 0.5 seconds becomes half a second of
        // steady-clock time.
        addTimer(std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(spec.delaySeconds)),
                 fd, TimerKind::Reply);
        return;
    }
    startReply(fd, std::move(reply));
}

void Simulator::startReply(int fd, Reply reply) {
    Conn& c = conns_[fd];
    switch (reply.action) {
        case Action::Silent:
            c.state = State::Silent;
            updateInterest(fd);
            return;
        case Action::Reset:
            // A reset goes straight to closeConn with a zero linger, so the reply text is never
            // sent.
            closeConn(fd, true);
            return;
        case Action::Send:
        case Action::Hold:
            c.state = State::Writing;
            c.hold = reply.action == Action::Hold;
            c.out = std::move(reply.text);
            break;
        case Action::Stream:
        case Action::Mp3:
            c.state = State::Streaming;
            c.mp3 = reply.action == Action::Mp3;
            // The first chunk of stream bytes follows the reply text at once. The Stream timer
            // adds more every kStreamPeriod.
            c.out = std::move(reply.text) + (c.mp3 ? mp3_ : audio_);
            addTimer(kStreamPeriod, fd, TimerKind::Stream);
            break;
    }
    c.sent = 0;
    flush(fd);
}

void Simulator::flush(int fd) {
    Conn& c = conns_[fd];
    while (c.sent < c.out.size()) {
        ssize_t r = ::send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (r > 0) {
            c.sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // The send buffer is full, so write interest is asked for and onConn calls flush again
        // when there is room.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.wantWrite) {
                c.wantWrite = true;
                updateInterest(fd);
            }
            return;
        }
        // Zero bytes sent or any other error ends the connection.
        closeConn(fd);
        return;
    }
    c.out.clear();
    c.sent = 0;
    // A held reply, once written, leaves the connection Silent so it stays open until the client
    // hangs up.
    if (c.state == State::Writing && c.hold) {
        c.state = State::Silent;
        c.hold = false;
    } else if (c.state == State::Writing) {
        // A plain reply closes as soon as its last byte is handed to the kernel.
        closeConn(fd);
        return;
    }
    // Streaming and Silent connections reach here too. Write interest is dropped so an empty
    // buffer does not wake the loop.
    if (c.wantWrite) {
        c.wantWrite = false;
        updateInterest(fd);
    }
}

void Simulator::closeConn(int fd, bool reset) {
    Conn& c = conns_[fd];
    if (reset) {
        // A linger of zero seconds makes close() send a reset instead of a FIN.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        // Unread input would make the kernel answer our close with a reset, which can destroy
        // the reply still on its way; read what is left first.
        char buf[4096];
        // Reads at most 16 × 4096 bytes, so a client that keeps sending cannot hold the loop here.
        for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, 0) > 0; ++i) {
        }
    }
    ::close(fd);  // also leaves the epoll set
    c.open = false;
    // Bumping gen turns every timer and epoll event still pending for this slot into a no-op.
    ++c.gen;
    c.registered = false;
    std::string().swap(c.in);
    std::string().swap(c.out);
    c.pending = Reply{};
    // A descriptor was just freed, so queued listeners may accept again.
    starved_ = false;
}

void Simulator::addTimer(Clock::duration after, int fd, TimerKind kind) {
    // AcceptRetry timers have no connection and use generation 0.
    uint32_t gen = fd >= 0 ? conns_[fd].gen : 0;
    timers_.push(Timer{Clock::now() + after, fd, gen, kind});
}

void Simulator::runTimers() {
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().when <= now) {
        Timer t = timers_.top();
        timers_.pop();
        if (t.kind == TimerKind::AcceptRetry) {
            // Clearing starved_ lets drainPendingAccepts try again even if no connection has
            // closed since the shortage.
            retryScheduled_ = false;
            starved_ = false;
            continue;
        }
        Conn& c = conns_[t.fd];
        if (!c.open || c.gen != t.gen) continue;
        switch (t.kind) {
            case TimerKind::Reply:
                if (c.state == State::Delayed) startReply(t.fd, std::move(c.pending));
                break;
            case TimerKind::Stream:
                if (c.state != State::Streaming) break;
                // The buffer is compacted before each top-up so it does not grow with the bytes
                // already sent. A client that reads nothing makes unsent bytes reach
                // kStreamBacklog, and top-ups stop until it reads.
                if (c.out.size() - c.sent < kStreamBacklog) {
                    c.out.erase(0, c.sent);
                    c.sent = 0;
                    c.out += c.mp3 ? mp3_ : audio_;
                    flush(t.fd);
                }
                // flush may have closed the connection. The next top-up is scheduled only if it is
                // still the same connection.
                if (c.open && c.gen == t.gen) addTimer(kStreamPeriod, t.fd, TimerKind::Stream);
                break;
            case TimerKind::Timeout:
                // Only connections still waiting for a request hit the timeout. Once a reply is
                // under way, the Timeout timer does nothing.
                if (c.state == State::Reading || c.state == State::Draining) closeConn(t.fd);
                break;
            case TimerKind::AcceptRetry:
                break;
        }
    }
}

}  // namespace

int serve(const Options& options) {
    // The Simulator's destructor closes every descriptor and the log file when run() returns.
    Simulator simulator(options);
    return simulator.run();
}

}  // namespace streamsim
