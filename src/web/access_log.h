#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace zarnik {

// The web service's log files in one folder: a line per event, "RIZoriru.log" moving aside
// when full, and the lines clients without the password cause held to a few a second. Safe to
// use from many threads.
class AccessLog {
  public:
    static constexpr const char* kFileName = "RIZoriru.log";
    static constexpr std::uintmax_t kRotateBytes = 1u << 20;  // the log moves aside
    static constexpr int kUnauthenticatedLinesPerSecond = 5;  // log lines a stranger may cause
    static constexpr int kUnauthenticatedLineBurst = 20;

    // The folder; empty keeps no log.
    void setDir(std::filesystem::path dir);
    // Size at which a log moves to "<name>.1" (one old file is kept).
    void setRotateBytes(std::uintmax_t bytes);

    // Appends one line to `fileName` in the folder: "time - message.\t[place]\t[code]\n".
    // Returns true when the whole line was written.
    bool write(const std::string& fileName, const std::string& message, const std::string& place,
               int code);
    bool write(const std::string& message, const std::string& place, int code) {
        return write(kFileName, message, place, code);
    }
    // The same for a line a client without the password causes: at most a few a second, the
    // lines left out counted in the next one written.
    bool writeUnauthenticated(const std::string& message, const std::string& place, int code);

  private:
    std::mutex mutex_;
    std::filesystem::path dir_;
    std::uintmax_t rotateBytes_ = kRotateBytes;
    double tokens_ = kUnauthenticatedLineBurst;
    long long tokensAtMs_ = 0;
    long long skipped_ = 0;
};

}  // namespace zarnik
