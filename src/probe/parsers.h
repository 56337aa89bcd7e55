#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik {

class ProbeRun;

// Host, port and path of "host:port/path". The host is empty when there is no ":"; the path is
// what follows the first "/" (without it).
struct AddressParts {
    std::string host;
    std::string port;
    std::string path;
};
AddressParts splitAddress(std::string_view address);

// A web host given as "host[:port]"; the port is 80 unless one is given.
AddressParts webHostParts(std::string_view hostPort);

// Where a "Location:" value sends the probe: the text after "http://" (nothing without it), less
// a single trailing "/" when that is its only slash.
std::string redirectTarget(std::string_view location);

// "artist - title" when both are present, otherwise whichever is.
std::string songText(const std::string& artist, const std::string& title);

// The Bitrate cell of Icecast2 and Steamcast: quality texts stand as they are, numbers get " kbps".
std::string bitrateCell(const std::string& bitrate);

// Capacity of a server that does not report one: the highest listener count seen so far.
std::string peakListeners(const std::string& storedMax, std::int64_t listeners);

// What a SHOUTcast 1.x status page says. Every value is searched from the start of the whole
// reply, headers included.
struct ShoutcastPage {
    enum class State { Unsupported, Up, NoSource };
    State state = State::NoSource;
    std::string version;  // Unsupported: the "icy-notice2:" text
    std::string listeners, maxListeners, bitrate, description, song;
};
ShoutcastPage readShoutcastPage(std::string_view reply);

// One parser per server kind. Each writes the entry and the row through `run`; true when the
// probe's normal end follows, false when it ends at once (refused SHOUTcast version).
bool parsePeer(ProbeRun& run);
bool parseShoutcast(ProbeRun& run);
bool parseIcecast2(ProbeRun& run);
bool parseSteamcast(ProbeRun& run);
bool parseLive365(ProbeRun& run);

}  // namespace zarnik
