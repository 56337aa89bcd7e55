#include "web/media_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zarnik {

namespace {

std::string realPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    ::free(real);
    return out;
}

// Where an open descriptor really is. Checking the opened file rather than the name closes the
// gap in which a link could be swapped between the check and the open.
std::string realPathOfFd(int fd, const std::string& fallback) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, buf + n);
    return fallback;  // no /proc: the name's own resolution
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool isWithin(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty()) return false;
    if (root == "/") return path.front() == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

MediaTarget openMediaTarget(const std::string& root, const std::string& relative) {
    MediaTarget t;
    const std::string path = root + relative;
    const std::string real = realPathOf(path);
    if (!isWithin(real, root)) return t;
    // Read only; non-blocking so that a pipe placed in the folder cannot hold a worker.
    UniqueFd fd(::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd) {
        if (errno == EACCES && ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            t.kind = MediaTarget::Kind::UnreadableFolder;
        return t;
    }
    if (::fstat(fd.get(), &st) != 0) return t;
    const std::string opened = realPathOfFd(fd.get(), real);
    if (!isWithin(opened, root)) return t;
    if (S_ISREG(st.st_mode)) {
        t.kind = MediaTarget::Kind::File;
        t.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        t.kind = MediaTarget::Kind::Folder;
    } else {
        return t;
    }
    t.fd = std::move(fd);
    t.realPath = opened;
    return t;
}

std::vector<MediaEntry> listMediaFolder(const MediaTarget& folder, const std::string& root) {
    std::vector<MediaEntry> out;
    if (folder.kind != MediaTarget::Kind::Folder) return out;
    // The listing reads through its own descriptor; the target's stays as it is.
    const int dirFd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return out;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is listed only when it leads somewhere inside the folder.
            if (!isWithin(realPathOf(folder.realPath + "/" + name), root)) continue;
            if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) continue;
        }
        if (S_ISDIR(st.st_mode)) {
            out.push_back({name, true});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({name, false});
        }
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const MediaEntry& a, const MediaEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace zarnik
