#include "model/station_dir.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "model/file_io.h"

namespace zarnik {

namespace {

// Makes one folder for its owner alone; true when it is there afterwards.
bool makePrivateDir(const std::filesystem::path& dir, std::error_code& ec) {
    if (::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && std::filesystem::is_directory(dir)))
        return true;
    ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

StationDir StationDir::locate(const std::optional<std::string>& dirOption) {
    if (dirOption && !dirOption->empty()) return StationDir(*dirOption);
    if (const char* home = std::getenv("ZARNIK_HOME"); home && *home) return StationDir(home);
    const char* user = std::getenv("HOME");
    std::filesystem::path base = (user && *user) ? user : ".";
    return StationDir(base / ".local" / "share" / "zarnik");
}

bool StationDir::ensure(std::string* error) const {
    std::error_code ec;
    const auto state = std::filesystem::status(root_, ec);
    if (std::filesystem::exists(state)) {
        if (!std::filesystem::is_directory(state)) {
            if (error) *error = "The station directory " + root_.string() + " is not a folder";
            return false;
        }
        // An existing station keeps logs/ and its permissions as the operator left them:
        // removing logs/ stops the log.
        removeStaleTemporaries();
        return true;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        if (error)
            *error = "Cannot use the station directory " + root_.string() + ": " + ec.message();
        return false;
    }
    ec.clear();
    // The station keeps stored credentials: the folder it makes is its owner's alone. Folders
    // above it are made as usual.
    std::filesystem::path root = root_.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
    if (!ec) makePrivateDir(root, ec);
    if (!ec) makePrivateDir(logs(), ec);
    if (ec) {
        if (error)
            *error = "Cannot create the station directory " + logs().string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::size_t StationDir::removeStaleTemporaries() const {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const long owner = temporaryFileOwner(it->path().filename().string());
        if (owner <= 0 || !it->is_regular_file(ec)) continue;
        // Only files of writers that have ended: a running one may be about to rename its file.
        if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        std::error_code gone;
        if (std::filesystem::remove(it->path(), gone)) ++removed;
    }
    return removed;
}

std::string inStationDir(const std::filesystem::path& root, const std::string& name) {
    if (name.empty() || root.empty()) return name;
    const std::filesystem::path p(name);
    return p.is_absolute() ? name : (root / p).string();
}

}  // namespace zarnik
