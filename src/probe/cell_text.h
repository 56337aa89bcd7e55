#pragma once

// The texts a reading is shown and kept as.

#include <cstdint>
#include <string>

#include "model/reading.h"

namespace zarnik {

// "artist - title" when both are present, otherwise whichever is.
std::string songText(const std::string& artist, const std::string& title);

// The Bitrate cell of Icecast2 and Steamcast: quality texts stand as they are, numbers get " kbps".
std::string bitrateCell(const std::string& bitrate);

// Capacity of a server that does not report one: the highest listener count seen so far.
Figure peakListeners(const Figure& storedMax, std::int64_t listeners);

// Cell texts: a bitrate with " kbps", a bitrate as it is, "listeners/capacity".
std::string kbps(const std::string& value);
std::string asIs(const std::string& value);
std::string pair(const std::string& a, const std::string& b);

}  // namespace zarnik
