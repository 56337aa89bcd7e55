/*
 * Takes two flock locks in a station directory, each held through an open descriptor kept by its
 * object, so closing that descriptor (in release or the destructor) drops the lock. "zarnik.lock"
 * is taken exclusively without waiting, marks one running station and records its process id for
 * the message a second station shows. held() tests that lock from another descriptor without
 * keeping it. "zarnik.files.lock" is polled until a deadline and serialises file changes between
 * processes.
 */
#include "monitor/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace zarnik {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::acquire(const std::filesystem::path& stationDir, std::string* error) {
    const auto file = stationDir / "zarnik.lock";
    // O_CREAT lets the first run make the file; O_CLOEXEC keeps a program started by exec from
    // inheriting the descriptor and so keeping the lock alive.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before pread and close, which may overwrite it.
        const int e = errno;
        char pid[32] = {};
        // Reads the holder's id as written below; one byte is kept back so the buffer stays
        // zero-terminated. A failed read leaves it empty, and the message then names no process.
        [[maybe_unused]] ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        if (error) {
            if (e == EWOULDBLOCK) {
                std::string holder(pid);
                // Trims the trailing line end, so "4321\n" is shown as "4321".
                while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' '))
                    holder.pop_back();
                *error = "another Zarnik station is already running on " + stationDir.string() +
                         (holder.empty() ? "" : " (process " + holder + ")");
            } else {
                *error = file.string() + ": " + std::strerror(e);
            }
        }
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first matters: writing "99\n" over an older "12345\n" without it would leave
    // "99\n45\n", read back as "99\n45". A failed write is ignored, since the lock is already
    // held.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

bool InstanceLock::held(const std::filesystem::path& stationDir) {
    int fd = ::open((stationDir / "zarnik.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared non-waiting try fails with EWOULDBLOCK only while some process holds the exclusive
    // lock; when it succeeds, close drops it again. A missing file or any other error reads as not
    // held.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

bool FilesLock::acquire(const std::filesystem::path& stationDir, int timeoutMs,
                        std::string* error) {
    // Releasing first keeps this object's own earlier lock from blocking the new flock on a fresh
    // descriptor.
    release();
    const auto file = stationDir / "zarnik.files.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    // Holders keep it for one read-change-write, so a short poll is enough and the wait stays
    // bounded even if a holder hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tries every 10 ms until the deadline; with timeoutMs 0 a busy lock fails after one try. An
    // interrupted call is retried, and any error other than EWOULDBLOCK fails at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            ::close(fd);
            if (error) {
                *error = e == EWOULDBLOCK ? "another Zarnik process kept the files of " +
                                                stationDir.string() + " busy; nothing was changed"
                                          : file.string() + ": " + std::strerror(e);
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fd_ = fd;
    return true;
}

// Safe to call twice: fd_ is reset to -1. The destructor calls it.
void FilesLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zarnik
