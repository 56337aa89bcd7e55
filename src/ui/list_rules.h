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
// client width `w` whose other three columns take `fixed` pixels: 200, 200 and the rest. With
// `least` above 0, "Song" keeps at least that much and "Server" takes up to `first` (what its
// addresses need) of what is left before "Description" gets the rest, so that no header and no
// address of a narrow window is cut.
std::array<int, 3> snappedWidths(int w, int fixed = 172, int least = 0, int first = 200);

// Tray gauge level 0..14 for a load of `percent`; nothing for a negative or undefined load.
std::optional<int> gaugeLevel(double percent);
// Server-status tray icon: 0 none offline, 2 all offline, 1 some (an empty list counts as up).
int serverStatusIndex(int offline, int rows);

// Text cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutText(const std::string& text, std::size_t max);

}  // namespace zarnik
