#include "model/station_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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
    // The station keeps stored credentials: the folder it makes is its owner's alone. Folders
    // above it are made as usual; an existing folder keeps the permissions it has.
    std::filesystem::path root = root_.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    if (!std::filesystem::is_directory(root, ec)) {
        ec.clear();
        if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
        if (!ec) makePrivateDir(root, ec);
    }
    if (!ec) makePrivateDir(logs(), ec);
    if (ec) {
        if (error)
            *error = "Cannot create the station directory " + logs().string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace zarnik
