#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "web/web_counters.h"

namespace zarnik {

// A label value as the Prometheus text format wants it: valid UTF-8 (other bytes read as
// ISO-8859-1), backslash, double quote and line feed escaped, other control characters blanked.
std::string metricsLabelValue(std::string_view text);

// "/metrics": the servers, the totals, the services and the hit counters in the Prometheus
// text exposition format (version 0.0.4), all of one snapshot.
std::string metricsText(const StationSnapshot& snap,
                        const std::array<int, kWebCounterCount>& counters);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace zarnik
