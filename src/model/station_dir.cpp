#include "model/station_dir.h"

#include <cstdlib>
#include <system_error>

namespace zarnik {

StationDir StationDir::locate(const std::optional<std::string>& dirOption) {
    if (dirOption && !dirOption->empty()) return StationDir(*dirOption);
    if (const char* home = std::getenv("ZARNIK_HOME"); home && *home) return StationDir(home);
    const char* user = std::getenv("HOME");
    std::filesystem::path base = (user && *user) ? user : ".";
    return StationDir(base / ".local" / "share" / "zarnik");
}

bool StationDir::ensure(std::string* error) const {
    std::error_code ec;
    std::filesystem::create_directories(logs(), ec);
    if (ec) {
        if (error)
            *error = "Cannot create the station directory " + logs().string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace zarnik
