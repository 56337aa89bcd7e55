#pragma once

#include <array>
#include <optional>
#include <string>

namespace zarnik {

// The address "Browse to" opens for a row's address: the part before the first ";", else the
// whole address when it has no "/", else the part before the first "/"; with "http://" in front.
std::string browseUrl(const std::string& address);
// The context menu's text for a description: "Browse to %s\tCtrl+B", cut to 60 characters with
// "..." after a longer one.
std::string browseMenuText(const std::string& description);

// Widths of the "Server", "Description" and "Song" columns when columns snap, for a list of
// client width `w` (the other three columns keep 64, 54 and 54).
std::array<int, 3> snappedWidths(int w);

// Tray gauge level 0..14 for a load of `percent`; nothing for a negative or undefined load.
std::optional<int> gaugeLevel(double percent);
// Server-status tray icon: 0 none offline, 2 all offline, 1 some (an empty list counts as up).
int serverStatusIndex(int offline, int rows);

// Text cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutText(const std::string& text, std::size_t max);

}  // namespace zarnik
