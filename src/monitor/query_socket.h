#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace zarnik {

// The station's local socket, "zarnik.sock" in the station directory: other programs on the
// machine send one request line and read one reply line. A directory whose path is too long
// for a socket address is reached through /proc/self/fd, so any station directory works.
std::filesystem::path querySocketPath(const std::filesystem::path& stationDir);

// Clients are served at the same time, each on a thread of its own, so one that connects and
// says nothing holds up nobody; it is cut after two seconds, or at once when the bound of
// clients served at once is reached and a new one comes. The handler is called from those
// threads, possibly several at once.
class QuerySocketServer {
  public:
    // Answers one request line (without its line end) with one reply line.
    using Handler = std::function<std::string(const std::string& request)>;

    QuerySocketServer() = default;
    ~QuerySocketServer() { stop(); }
    QuerySocketServer(const QuerySocketServer&) = delete;
    QuerySocketServer& operator=(const QuerySocketServer&) = delete;

    // Replaces a socket file left behind by an earlier run (the caller holds the instance lock).
    bool start(const std::filesystem::path& stationDir, Handler handler, std::string* error);
    void stop();

  private:
    // What a client's thread is doing; the accepting thread may cut one still Reading.
    enum Phase : int { Reading, Handling, Cut };
    struct ClientState {
        std::atomic<int> phase{Reading};
        std::atomic<bool> done{false};
    };
    struct Client {
        int fd;  // closed by the accepting thread once the client's thread is joined
        std::shared_ptr<ClientState> state;
        std::chrono::steady_clock::time_point accepted;
        std::thread thread;
    };
    void serve();
    void serveClient(int fd, ClientState& state);
    // Joins the threads of clients that were served (and closes their sockets); all with `all`.
    void reap(bool all);
    // Cuts the longest-waiting client that has said nothing for a while, unless one cut before
    // is still ending.
    void cutSilentClient();

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::filesystem::path socketFile_;
    std::thread thread_;
    std::list<Client> clients_;  // only the accepting thread (and stop, after it) touches it
};

enum class QueryStatus { Ok, NoStation, Failed };

// Sends one request to the station running on `stationDir` and reads its reply line.
// NoStation when nothing listens there; Failed with a reason in *error otherwise. *delivered
// tells whether the request went out whole: a change that was delivered but not answered may
// have been made.
QueryStatus sendStationRequest(const std::filesystem::path& stationDir, const std::string& request,
                               std::string& reply, std::string* error, int timeoutMs = 10000,
                               bool* delivered = nullptr);

}  // namespace zarnik
