#include "web/status_json.h"

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "web/status_pages.h"
#include "web/xml_document.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// A server's text as "/znk.xml" carries it, in UTF-8.
std::string text(std::string_view bytes) {
    return utf8Text(withoutControls(bytes));
}

}  // namespace

std::string statusJson(const StationSnapshot& snap) {
    using Json = nlohmann::ordered_json;  // members in the order written, as people read it too
    // The same sums and default song as "/znk.xml", so both documents always agree.
    const XmlTotals totals = xmlTotals(snap.servers, snap.defaultServer, snap.touchInterval);
    Json doc = Json::object();
    doc["version"] = ZARNIK_VERSION;
    doc["listeners"] = totals.totalListeners;
    doc["capacity"] = totals.totalMaxListeners;
    doc["peak_listeners"] = snap.peakListeners;
    doc["default_song"] = text(totals.defaultSong);
    doc["touch_interval"] = snap.touchInterval;

    Json servers = Json::array();
    const std::size_t count = listedCount(snap.servers);
    for (std::size_t i = 0; i < count; ++i) {
        const ServerEntry& e = snap.servers[i];
        servers.push_back({
            {"address", text(e.address)},
            {"description", text(e.description)},
            {"song", text(e.currentSong)},
            {"status", text(e.status)},
            {"listeners", e.listeners.value()},
            {"capacity", e.maxListeners.value()},
            {"bitrate", e.bitrate.value()},
            {"kind", text(e.serverType)},
            {"last_error", text(e.lastError)},
        });
    }
    doc["servers"] = std::move(servers);

    // The default server's songs before the one playing now, newest first.
    Json history = Json::array();
    for (int i = 1; i < SongHistory::kSlots; ++i) {
        const SongHistory::Slot& s = snap.history.slot(i);
        if (s.title.empty()) break;
        history.push_back({{"title", text(s.title)}, {"time_played", s.firstSeen}});
    }
    doc["history"] = std::move(history);
    // Every text went through utf8Text already; replacing instead of throwing keeps the web
    // engine answering even if one slipped past.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zarnik
