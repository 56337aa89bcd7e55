#pragma once

#include <string_view>

namespace zarnik {

// Server kinds that can be found through their status documents when the replies name no stream
// server software (a proxy in front); the names are what a row remembers.
enum class FoundKind { None, Icecast2, Shoutcast2, Peer, Shoutcast };
std::string_view foundKindName(FoundKind kind);
FoundKind foundKindFromName(std::string_view name);

}  // namespace zarnik
