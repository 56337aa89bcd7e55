#pragma once

#include <string>

#include "model/station_snapshot.h"

namespace zarnik {

// "/status.json": what "/znk.xml" tells the public, as one JSON document that a station's own
// web site can read from the browser. Visitors and hit counters are left out. Every text is
// valid UTF-8 whatever bytes the servers sent (other bytes are read as ISO-8859-1), without the
// control characters "/znk.xml" leaves out.
std::string statusJson(const StationSnapshot& snap);

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

}  // namespace zarnik
