/*
 * Stateless helpers that turn a row's data into the "Browse to" address and menu text, column
 * widths, tray icon indices and cut UTF-8 text.
 */
#include "ui/list_rules.h"

#include <algorithm>
#include <cmath>

namespace zarnik {

std::string browseUrl(const std::string& address) {
    std::string host;
    if (auto semi = address.find(';'); semi != std::string::npos) {
        host = address.substr(0, semi);
    } else if (auto slash = address.find('/'); slash == std::string::npos) {
        host = address;
    } else {
        host = address.substr(0, slash);
    }
    return "http://" + host;
}

std::string browseMenuText(const std::string& description) {
    if (description.size() > 60) return "Browse to " + cutText(description, 60) + "...\tCtrl+B";
    return "Browse to " + description + "\tCtrl+B";
}

std::array<int, 3> snappedWidths(int w, int fixed, int least, int first) {
    const int room = std::max(0, w - fixed);
    // With w 1000 and fixed 172, room is 828, so the widths are 200, 200 and 428.
    if (room >= 400 + least) return {200, 200, room - 400};
    if (least == 0) {
        if (room >= 200) return {200, room - 200, 0};
        return {room, 0, 0};
    }
    const int song = std::min(least, room);
    const int left = room - song;
    // "Song" takes its least width first; "Server" gets up to `first` of what is left, and
    // "Description" gets the rest.
    const int server = std::clamp(first, 0, left);
    return {server, left - server, song};
}

std::optional<int> gaugeLevel(double p) {
    if (std::isnan(p) || p < 0) return std::nullopt;
    if (p >= 98) return 14;
    // Truncated: a load of 50 gives 7, and 97.9 gives 13.
    return static_cast<int>(p / 7);
}

int serverStatusIndex(int offline, int rows) {
    if (offline <= 0) return 0;
    return offline >= rows ? 2 : 1;
}

std::string cutText(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t n = max;
    // Step back over continuation bytes so that no character is cut in half.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace zarnik
