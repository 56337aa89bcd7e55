#pragma once

#include <filesystem>
#include <string>

namespace zarnik {

// One running station per directory: an flock'ed "zarnik.lock". The kernel drops the lock
// when the holder ends, however it ends, so a crashed instance never blocks the next one.
class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False with a reason when another process holds it or the file cannot be made.
    bool acquire(const std::filesystem::path& stationDir, std::string* error);
    // Whether some process holds the lock of `stationDir` now.
    static bool held(const std::filesystem::path& stationDir);

  private:
    int fd_ = -1;
};

// Serialises changes of a station's files between processes: a list command holds it for its
// whole read-change-write, a starting station while it takes its InstanceLock and loads the
// files, so that neither saves over the other's change. An flock'ed "zarnik.files.lock".
class FilesLock {
  public:
    FilesLock() = default;
    ~FilesLock() { release(); }
    FilesLock(const FilesLock&) = delete;
    FilesLock& operator=(const FilesLock&) = delete;

    // Waits up to `timeoutMs` while another process holds it; false with a reason on time-out or
    // when the file cannot be made.
    bool acquire(const std::filesystem::path& stationDir, int timeoutMs, std::string* error);
    void release();

  private:
    int fd_ = -1;
};

}  // namespace zarnik
