/*
 * Writes timestamped lines to log files in one folder, under one mutex. write opens the file on
 * each call, moves it to a single ".1" copy once it reaches the size limit, and appends one
 * formatted line. writeUnauthenticated puts a token bucket in front of write and reports the lines
 * it dropped before the next one it lets through.
 */
#include "web/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace zarnik {

namespace {

// Monotonic milliseconds, so changes to the wall clock do not disturb the token refill.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void AccessLog::setDir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    dir_ = std::move(dir);
}

void AccessLog::setRotateBytes(std::uintmax_t bytes) {
    std::lock_guard lock(mutex_);
    rotateBytes_ = bytes;
}

bool AccessLog::write(const std::string& fileName, const std::string& message,
                      const std::string& place, int code) {
    std::lock_guard lock(mutex_);
    const std::time_t now = std::time(nullptr);
    if (fileName.empty() || message.empty() || dir_.empty()) return false;
    const std::filesystem::path path = dir_ / fileName;
    // The log sits in the station directory, which is its owner's alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Size is checked before writing, so a file may pass rotateBytes_ by the one line that crosses
    // it. With the default 1048576, a 1048570-byte file still gets the next line and moves aside
    // on the following call.
    if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= rotateBytes_) {
        // Full: it becomes the one old file kept, and a new one starts.
        ::close(fd);
        // On POSIX, rename replaces any earlier ".1" file.
        std::filesystem::path old = path;
        old += ".1";
        ::rename(path.c_str(), old.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
    }
    // fdopen takes over fd, and fclose closes it from here on; only this error branch calls close
    // itself.
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S", &local);
    std::string line = std::string(stamp) + " - " + message + ".\t";
    if (!place.empty()) line += "[" + place + "]\t";
    // Appended piece by piece: GCC 12 takes "[" + std::to_string(...) for an overlapping copy.
    line += '[';
    line += std::to_string(code);
    line += "]\n";
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // fclose flushes the buffered line, so a failure there also counts as a failed write.
    return std::fclose(f) == 0 && ok;
}

bool AccessLog::writeUnauthenticated(const std::string& message, const std::string& place,
                                     int code) {
    long long skipped = 0;
    {
        std::lock_guard lock(mutex_);
        const long long now = nowMs();
        // Refill example: 400 ms at 5 lines a second adds 2 tokens, capped at 20. The first call
        // sees tokensAtMs_ as 0, so it starts with a full bucket.
        tokens_ = std::min<double>(
            kUnauthenticatedLineBurst,
            tokens_ + (now - tokensAtMs_) * kUnauthenticatedLinesPerSecond / 1000.0);
        tokensAtMs_ = now;
        if (tokens_ < 1) {
            ++skipped_;
            return false;
        }
        tokens_ -= 1;
        skipped = skipped_;
        skipped_ = 0;
    }
    // Written after the lock is released, because write takes the same non-recursive mutex. The
    // dropped count travels as the line's code, capped at 2^30 to fit in an int.
    if (skipped > 0)
        write("Lines for requests without the password left out", place,
              static_cast<int>(std::min<long long>(skipped, 1 << 30)));
    return write(message, place, code);
}

}  // namespace zarnik
