#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_entry.h"
#include "model/station_snapshot.h"
#include "model/totals.h"
#include "web/web_counters.h"

namespace zarnik {

// The "/znk.xml" status document, built in pieces so that the part that only changes with the
// snapshot (the servers) can be built once per snapshot and shared.

// A remote text without the control characters XML cannot hold (tab, CR and LF stay), so that
// no server's text can make a document unreadable; the JSON document drops the same ones.
std::string withoutControls(std::string_view text);

// Declaration, comment, internal DTD and the opening root tag.
const std::string& xmlPrologue();
// The servers element, every text value escaped.
std::string xmlServers(const ServerEntries& servers);

struct XmlTotals {
    std::string defaultSong;
    std::int64_t totalListeners = 0;
    std::int64_t totalMaxListeners = 0;
    int touchInterval = 0;
    int defaultServer = 0;  // 0-based; published 1-based
};
// The totals are `sums`, of the same snapshot as `servers`.
XmlTotals xmlTotals(const ServerEntries& servers, const Sums& sums, int defaultServer,
                    int touchInterval);
// The elements between the version and the servers: the totals, which change only with the
// snapshot, then the system time, which changes every second.
std::string xmlTotalsElements(const XmlTotals& t);
std::string xmlSystemTime(std::int64_t now, bool compact);
// After the servers: the history, which changes only with the snapshot, then the hit counters,
// the visitors and the closing root tag, which change with every request. `compact`: in the
// one-line form, as compactXml would make it.
std::string xmlLastPlayed(const SongHistory& history);
std::string xmlStatsAndEnd(const std::array<int, kWebCounterCount>& counters,
                           const std::vector<std::string>& visitors, bool compact);

// The one-line form: every tab and every CR LF pair removed.
std::string compactXml(std::string_view formatted);

}  // namespace zarnik
