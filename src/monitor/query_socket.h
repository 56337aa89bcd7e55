#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zarnik {

// The station's local socket, "zarnik.sock" in the station directory: other programs on the
// machine send one request line and read one reply line. A directory whose path is too long
// for a socket address is reached through /proc/self/fd, so any station directory works.
std::filesystem::path querySocketPath(const std::filesystem::path& stationDir);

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
    void serve();

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::filesystem::path socketFile_;
    std::thread thread_;
};

enum class QueryStatus { Ok, NoStation, Failed };

// Sends one request to the station running on `stationDir` and reads its reply line.
// NoStation when nothing listens there; Failed with a reason in *error otherwise.
QueryStatus sendStationRequest(const std::filesystem::path& stationDir, const std::string& request,
                               std::string& reply, std::string* error, int timeoutMs = 10000);

}  // namespace zarnik
