#pragma once

#include <string>

#include "probe/task.h"

namespace zarnik {

class ProbeRun;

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
