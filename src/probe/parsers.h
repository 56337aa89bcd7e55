#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "probe/task.h"

namespace zarnik {

class ProbeRun;

// Host, port and path of "host:port/path". The host is empty when there is no ":"; the path is
// what follows the first "/" (without it).
struct AddressParts {
    std::string host;
    std::string port;
    std::string path;
    bool tls = false;  // the address began with "https://" (port 443 when it names none)
};
AddressParts splitAddress(std::string_view address);

// True when `a` and `b` name one origin: the same scheme, the same host (letters in any case)
// and the same port number. An address without a host is no origin.
bool sameOrigin(const AddressParts& a, const AddressParts& b);

// A web host given as "host[:port]"; the port is 80 unless one is given.
AddressParts webHostParts(std::string_view hostPort);

// Where a "Location:" value sends the probe: the text after "http://" (nothing without it), less
// a single trailing "/" when that is its only slash. An "https://" target keeps its scheme.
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

// True when the reply's headers announce audio (a server that took the probe for a player and
// sends its stream): the "icy-notice2:" or "icy-br:" of SHOUTcast, or an audio content type.
bool streamedReply(std::string_view reply);

// The stream id a SHOUTcast 2 address names: "/stream/N/", "/;sid=N" or "/?sid=N"; 1 when it
// names none (or none that is a number from 1).
int shoutcastStreamId(std::string_view address);

// The statistics document of one SHOUTcast 2 stream ("/stats?sid=N"), values unescaped.
struct Shoutcast2Stats {
    bool found = false;  // the document's root element is there
    std::string listeners, maxListeners, peakListeners, uniqueListeners, bitrate, title, song,
        streamStatus, version;
};
Shoutcast2Stats readShoutcast2Stats(std::string_view document);

// One source of an Icecast status document, values decoded.
struct IcecastSource {
    bool document = false;  // the text is an Icecast status document at all
    bool found = false;     // it lists the mount asked for
    std::string listeners, peak, bitrate, name, artist, title;
};
// The public status of Icecast 2.4 ("/status-json.xsl"): the source whose listen URL's path is
// `mount` ("/live").
IcecastSource readIcecastStatusJson(std::string_view document, std::string_view mount);
// A statistics document of Icecast ("/admin/stats.xml", Icecast 2.5's "/admin/publicstats"):
// the element `<source mount="MOUNT">`.
IcecastSource readIcecastStatsXml(std::string_view document, std::string_view mount);

// Server kinds that can be found through their status documents when the replies name no stream
// server software (a proxy in front); the names are what a row remembers.
enum class FoundKind { None, Icecast2, Shoutcast2, Peer, Shoutcast };
std::string_view foundKindName(FoundKind kind);
FoundKind foundKindFromName(std::string_view name);
// Asks the status documents in a fixed order (Icecast, SHOUTcast 2, another Zarnik, the
// SHOUTcast 1 page of the first reply), the kind the row learned before first, all within one
// touch interval.
Task<FoundKind> findKind(ProbeRun& run);

// One parser per server kind. Each writes the entry and the row through `run`; true when the
// probe's normal end follows, false when it ends at once (refused SHOUTcast version).
Task<bool> parsePeer(ProbeRun& run);
Task<bool> parseShoutcast(ProbeRun& run);
// A SHOUTcast 2 server, known by its "icy-notice2:" text or its "Server:" value (`version`).
Task<bool> parseShoutcast2(ProbeRun& run, const std::string& version);
Task<bool> parseIcecast2(ProbeRun& run);
Task<bool> parseSteamcast(ProbeRun& run);
Task<bool> parseLive365(ProbeRun& run);

}  // namespace zarnik
