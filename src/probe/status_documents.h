#pragma once

// Readers of the status documents and pages of stream servers: text in, values out.

#include <string>
#include <string_view>

#include "model/reading.h"

namespace zarnik {

// What a SHOUTcast 1.x status page says. Every value is searched from the start of the whole
// reply, headers included.
struct ShoutcastPage {
    enum class State { Unsupported, Up, NoSource };
    State state = State::NoSource;
    std::string version;  // Unsupported: the "icy-notice2:" text
    Figure listeners, maxListeners, bitrate;
    std::string description, song;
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
    Figure listeners, maxListeners, peakListeners, uniqueListeners, bitrate;
    std::string title, song, streamStatus, version;
};
Shoutcast2Stats readShoutcast2Stats(std::string_view document);

// One source of an Icecast status document, values decoded.
struct IcecastSource {
    bool document = false;  // the text is an Icecast status document at all
    bool found = false;     // it lists the mount asked for
    Figure listeners, peak, bitrate;
    std::string name, artist, title;
};
// A statistics document of Icecast ("/admin/stats.xml", Icecast 2.5's "/admin/publicstats"):
// the element `<source mount="MOUNT">`.
IcecastSource readIcecastStatsXml(std::string_view document, std::string_view mount);

// Text of an XML element: the five named entities and numeric references decoded in one pass
// (a decoded "&" never starts another reference). Codes beyond a byte, and 0, become "?".
std::string xmlText(std::string_view text);

}  // namespace zarnik
