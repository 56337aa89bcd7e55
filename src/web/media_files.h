#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnik {

// An open descriptor, closed when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What a relative path names inside the media folder, opened for reading only. Anything that
// resolves outside the folder (through a symbolic link anywhere on the way) is Missing, as are
// devices, pipes and sockets.
struct MediaTarget {
    enum class Kind { Missing, File, Folder, UnreadableFolder } kind = Kind::Missing;
    UniqueFd fd;             // File and Folder
    std::uint64_t size = 0;  // File
    std::string realPath;    // File and Folder: where it is, links resolved
};
// `root` is the media folder with its links resolved; `relative` starts with "/" or is empty
// and has been checked with staysInside.
MediaTarget openMediaTarget(const std::string& root, const std::string& relative);

// One entry of a media folder listing.
struct MediaEntry {
    std::string name;
    bool folder = false;
};
// The sub-folders and regular files of an opened folder, sorted by name; entries that lead out
// of the media folder (or cannot be looked at) are left out.
std::vector<MediaEntry> listMediaFolder(const MediaTarget& folder, const std::string& root);

// True when `path` (links resolved) is `root` or lies below it.
bool isWithin(const std::string& path, const std::string& root);

}  // namespace zarnik
