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

}  // namespace zarnik
