// Whether a window can be shown, and where the desktop program is.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/desktop_front_end.h"

namespace zarnik {

// Any one of the three variables being non-empty is enough; their values are not checked.
bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// Empty when /proc/self/exe cannot be read or the sibling file is not executable.
std::string desktopProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path desktop = self.parent_path() / "zarnik-desktop";
    return ::access(desktop.c_str(), X_OK) == 0 ? desktop.string() : std::string();
}

}  // namespace zarnik
