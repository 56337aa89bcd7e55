#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/access_log.h"
#include "web/shared_body.h"

namespace zarnik {

// What a body source reports after a call.
enum class BodyStatus { More, End, Failed };

// Produces the rest of a reply piece by piece, so that a large file never sits in memory whole.
// Called on an engine worker, never on two threads at once; appends at most `max` bytes to
// `out`. `End` means the body is complete (the last piece may come with it); `Failed` closes the
// connection.
using BodySource = std::function<BodyStatus(std::string& out, std::size_t max)>;

// The pace of a reply being sent: a client that takes less than a floor rate over a whole
// window is stalling (a slow reader holding a descriptor), and its connection ends. Times are
// passed in so the rule can be checked without waiting.
struct SendPace {
    long long fromMs = 0;       // start of the window
    std::size_t fromBytes = 0;  // bytes sent at its start
    // Starts a window at `nowMs` with `sent` bytes sent so far.
    void start(long long nowMs, std::size_t sent) {
        fromMs = nowMs;
        fromBytes = sent;
    }
    // False when a whole window has passed with fewer than `bytesPerSecond` a second taken;
    // otherwise true, starting the next window once one is over.
    bool keepsUp(long long nowMs, std::size_t sent, int windowMs, int bytesPerSecond) {
        if (nowMs - fromMs < windowMs) return true;
        const auto floor = static_cast<std::size_t>(static_cast<long long>(bytesPerSecond) *
                                                    (nowMs - fromMs) / 1000);
        if (sent - fromBytes < floor) return false;
        start(nowMs, sent);
        return true;
    }
};

// One reply as the engine sends it: `bytes`, `shared`, `tail`, then what `more` produces.
struct Reply {
    std::string bytes;
    std::shared_ptr<const SharedBody> shared;  // a part built once and sent to many clients
    std::string tail;
    BodySource more;
};

// A small TCP server: one listening socket, a few event loops that do every read and write on
// non-blocking sockets (each loop owns the connections handed to it), and a few workers that run
// the request handler. The engine knows nothing of HTTP: a derived class says when a request is
// complete and builds its reply. Idle connections cost a few hundred bytes, not a thread.
//
// A derived class must call shutdown() in its own destructor: the handler may be running on a
// worker until then.
class SocketServer {
  public:
    static constexpr std::size_t kReceiveBuffer = 100000;  // one receive per readiness event
    static constexpr std::size_t kSendPiece = 200000;      // largest piece a body source makes
    // A shared part at least this large is held in an unnamed file and sent from it.
    static constexpr std::size_t kFileSendMin = SharedBody::kFileSendMin;
    static constexpr std::size_t kRequestCap = 65536;  // a request head never grows past it
    static constexpr int kMaxConnections = 4096;       // never more, whatever the descriptor limit
    static constexpr int kDrainMs = 2000;  // input read and dropped after a closing answer
    // Bytes held for unfinished request heads over all connections; past it the largest
    // holders are closed first.
    static constexpr std::size_t kHeldTotal = 16u << 20;
    // A reply the client takes less than kMinSendRate bytes a second of, over this long, ends,
    // whatever the idle time-out.
    static constexpr int kSendTimeoutMs = 10000;
    static constexpr int kMinSendRate = 1024;
    // Descriptors always left to the rest of the process (files, the services' connections).
    static constexpr int kBaseReserve = 128;
    static constexpr std::uintmax_t kLogRotateBytes = AccessLog::kRotateBytes;
    static constexpr int kUnauthenticatedLinesPerSecond = AccessLog::kUnauthenticatedLinesPerSecond;
    static constexpr int kUnauthenticatedLineBurst = AccessLog::kUnauthenticatedLineBurst;

    struct Stats {
        int clientCount = 0;  // connections whose request is being handled
        int connections = 0;  // every open connection, idle ones included
        long long accepted = 0;
        int streams = 0;            // replies whose body is still being produced (files)
        int connectionCap = 0;      // open connections allowed now
        int perAddressCap = 0;      // open connections one client address may hold
        std::size_t heldBytes = 0;  // buffered for unfinished request heads
    };

    // Where a request ends in the bytes received so far.
    struct Framing {
        enum class Kind { Incomplete, Complete, Malformed, TooLarge } kind = Kind::Incomplete;
        std::size_t headLength = 0;  // Complete: the bytes handed to handleRequest
        std::size_t bodyLength = 0;  // Complete: bytes after the head, read and dropped first
    };

    SocketServer();
    virtual ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Folder of "RIZoriru.log"; empty keeps no log. Set before start.
    void setLogDir(std::filesystem::path dir) { accessLog_.setDir(std::move(dir)); }
    // Address to listen on; empty (the default) listens on every interface. Set before start.
    void setBindAddress(std::string address);
    void setWorkerCount(int n);
    // Event loops sharing the connections; at least 1. Set before start. The default is one
    // per hardware thread, at most kMaxLoops.
    void setLoopCount(int n);
    static constexpr int kMaxLoops = 4;
    // Size at which the log moves to "<name>.1" (one old file is kept). Set before start.
    void setLogRotateBytes(std::uintmax_t bytes) { accessLog_.setRotateBytes(bytes); }
    // The window over which a client must take `bytesPerSecond` of a reply on average, or be
    // closed. Set before start.
    void setSendTimeoutMs(int ms) { sendTimeoutMs_ = ms; }
    void setMinSendRate(int bytesPerSecond) { minSendRate_ = bytesPerSecond; }

    // Listens on `port` (0: a free port, see boundPort) and starts the loop and the workers.
    // `clientTimeoutMs` ends connections silent that long; 0 means never. False on failure,
    // with the reason in lastError().
    bool start(int port, int clientTimeoutMs);
    // Closes every connection and stops every thread; false when the engine was not running.
    bool shutdown();
    bool running() const { return running_.load(); }
    // True from the start of shutdown until the next start: handlers waiting on something
    // should give up.
    bool stopping() const { return stopping_.load(); }
    int boundPort() const { return boundPort_.load(); }
    std::string lastError() const;

    Stats stats() const;
    // Replies with a body still being produced (files) to one client address.
    int streamsFrom(const std::string& address) const;
    // The most recent distinct client addresses (at most kMaxVisitors), least recent first.
    std::vector<std::string> visitors() const;
    static constexpr std::size_t kMaxVisitors = 1000;

    // Appends one line to `fileName` in the log folder: "time - message.\t[place]\t[code]\n".
    // Returns true when the whole line was written.
    bool log(const std::string& fileName, const std::string& message, const std::string& place,
             int code) {
        return accessLog_.write(fileName, message, place, code);
    }
    bool log(const std::string& message, const std::string& place, int code) {
        return accessLog_.write(message, place, code);
    }
    // The same for a line a client without the password causes: at most a few a second, the
    // lines left out counted in the next one written.
    bool logUnauthenticated(const std::string& message, const std::string& place, int code) {
        return accessLog_.writeUnauthenticated(message, place, code);
    }

    // The address of the client whose request the calling thread is handling; empty outside
    // handleRequest.
    static const std::string& requestAddress();

  protected:
    // Called after a whole reply was sent.
    virtual int onSent(std::size_t bytes);
    // True when `request` holds a whole request.
    virtual bool isRequestComplete(const std::string& request) = 0;
    // Where the first request in `input` ends. The default takes all of it once
    // isRequestComplete says so, with no body.
    virtual Framing frame(const std::string& input);
    // Builds the reply for one complete request; may set or clear `keepAlive`. Returns 1 to send
    // the reply, 0 to close the connection without a reply. Runs on many workers at once.
    virtual int handleRequest(const std::string& request, Reply& reply, bool& keepAlive) = 0;
    // True when handleRequest answers `request` at once, without waiting on anything: it is then
    // run on the loop thread instead of a worker. A reply with a body source goes to a worker
    // for its pieces all the same.
    virtual bool isQuick(const std::string& /*request*/) { return false; }
    // Bytes sent before closing a connection whose request outgrew kRequestCap; empty closes
    // at once.
    virtual std::string oversizedReply() { return {}; }
    // Bytes sent before closing a connection whose request cannot be read; empty closes at once.
    virtual std::string malformedReply() { return {}; }
    // Descriptors the rest of the process needs beside the engine's connections; read a few
    // times a second.
    virtual int reservedDescriptors() { return kBaseReserve; }
    // Open connections one client address may hold; read a few times a second. At it, a new
    // connection from that address takes the place of the address's idlest one.
    virtual int connectionsPerAddress() { return kMaxConnections; }

  private:
    struct Conn;
    struct Loop;
    class Workers;
    enum class SendResult { Complete, Blocked, NeedPiece, Failed };

    void run(Loop& l);
    void acceptAll(Loop& l);
    void adopt(Loop& l, const std::shared_ptr<Conn>& c);
    // Takes a new connection against the cap and the address's share of it, choosing the one
    // that gives way if a place must be made; false when none can.
    bool admit(const std::shared_ptr<Conn>& c, std::shared_ptr<Conn>& givesWay);
    void forgetConn(Conn& c);
    void onReadable(const std::shared_ptr<Conn>& c);
    void processInput(const std::shared_ptr<Conn>& c);
    void startRequest(const std::shared_ptr<Conn>& c);
    void refuse(const std::shared_ptr<Conn>& c, std::string bytes);
    void account(Conn& c);
    void enforceHeldTotal(Loop& l);
    void updateCap(Loop& l);
    void releaseStream(Conn& c);
    void dispatch(const std::shared_ptr<Conn>& c, bool handle);
    void serveInline(const std::shared_ptr<Conn>& c);
    void runJob(const std::shared_ptr<Conn>& c, bool handle);
    // Sends what the socket takes now; pulls body pieces when `mayPull` (workers only).
    SendResult sendPending(Conn& c, bool mayPull);
    static const std::string* segmentData(const Conn& c, int i);
    static std::size_t segmentSize(const Conn& c, int i);
    static bool fromFile(const Conn& c);
    static void setCork(Conn& c, bool on);
    void afterSend(const std::shared_ptr<Conn>& c, SendResult r);
    void writeSome(const std::shared_ptr<Conn>& c);
    void finishReply(const std::shared_ptr<Conn>& c);
    void closeConn(const std::shared_ptr<Conn>& c);
    void releaseClient(Conn& c);
    void runHandler(Conn& c);
    void watch(const std::shared_ptr<Conn>& c, unsigned events);
    void drain(const std::shared_ptr<Conn>& c);
    void sweepTimeouts(Loop& l);
    bool evictIdlest(Loop& l);
    void evict(Loop& l, const std::shared_ptr<Conn>& c);
    void closeFds();

    AccessLog accessLog_;
    std::string bindAddress_;
    int workerCount_ = 4;
    int loopCount_ = 1;
    int clientTimeoutMs_ = 30000;
    int sendTimeoutMs_ = kSendTimeoutMs;
    int minSendRate_ = kMinSendRate;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> boundPort_{0};
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::unique_ptr<Workers> workers_;

    // Shared by the loops: every connection counts against one cap, every unfinished head
    // against one total.
    std::atomic<int> open_{0};
    std::atomic<std::size_t> held_{0};      // bytes of request buffers, see kHeldTotal
    std::atomic<std::size_t> heldPeak_{0};  // since memory was last handed back
    int baseline_ = 0;                      // descriptors open when the engine started
    std::atomic<int> cap_{kMaxConnections};
    std::atomic<int> perAddress_{kMaxConnections};
    // Every open connection by client address, for the share of each and for choosing the one
    // that gives way when the cap is reached; `open_` and `givingWay_` change under it.
    std::mutex tableMutex_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> byAddress_;
    int givingWay_ = 0;  // connections asked to close for a newcomer and not yet closed

    std::atomic<int> clientCount_{0};
    std::atomic<long long> accepted_{0};
    std::atomic<int> streams_{0};
    mutable std::mutex streamsMutex_;
    std::unordered_map<std::string, int> streamsByAddress_;

    mutable std::mutex visitorsMutex_;
    std::list<std::string> visitors_;  // least recent first
    std::unordered_map<std::string, std::list<std::string>::iterator> visitorSet_;

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

}  // namespace zarnik
