#pragma once

#include <string>

#include "model/server_entry.h"

namespace zarnik {

// Cells of a server's row, the same on the public index and the admin page.

// The first 30 characters, and "..." when the text has 30 or more; escaped after cutting.
void appendCut(std::string& out, const std::string& text);
// The colour of a status cell: green when online, yellow while checking, red otherwise.
const char* statusColour(const std::string& status);
// "listeners/max", greyed when the server is full; "?" when neither count is known.
void appendListeners(std::string& out, const ServerEntry& e);
// "N kbps", or "?" when the bitrate is unknown.
void appendBitrate(std::string& out, const ServerEntry& e);

}  // namespace zarnik
