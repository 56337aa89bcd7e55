#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "model/station_dir.h"

namespace zarnik {

// Sends a request to the station running on the directory: the text after its "ok ", or nothing
// once the reason (no station, no answer, a refusal) is written to `err`.
std::optional<std::string> askStation(const StationDir& dir, const std::string& request,
                                      std::ostream& err);

}  // namespace zarnik
