#include "web/status_json.h"

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "web/status_pages.h"
#include "web/xml_document.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

// Appends `text` quoted and escaped by the JSON library. Every text went through utf8Text
// already; replacing instead of throwing keeps the web engine answering even if one slipped past.
void appendString(std::string& out, std::string text) {
    out += nlohmann::json(std::move(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A server's text as "/znk.xml" carries it, in UTF-8.
void appendText(std::string& out, std::string_view bytes) {
    appendString(out, utf8Text(withoutControls(bytes)));
}

void appendMember(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

void appendNumber(std::string& out, const char* name, std::int64_t value) {
    appendMember(out, name);
    out += std::to_string(value);
}

void appendTextMember(std::string& out, const char* name, std::string_view bytes) {
    appendMember(out, name);
    appendText(out, bytes);
}

}  // namespace

// Written directly, member by member in the order people read it, rather than through a
// document tree: at thousands of servers the tree would cost a kilobyte per row.
std::string statusJson(const StationSnapshot& snap) {
    // The same sums and default song as "/znk.xml", so both documents always agree.
    const XmlTotals totals =
        xmlTotals(snap.servers, snap.sums, snap.defaultServer, snap.touchInterval);
    const std::size_t count = listedCount(snap.servers);
    std::string out;
    out.reserve(256 + count * 256);
    out += '{';
    appendMember(out, "version");
    appendString(out, ZARNIK_VERSION);
    out += ',';
    appendNumber(out, "listeners", totals.totalListeners);
    out += ',';
    appendNumber(out, "capacity", totals.totalMaxListeners);
    out += ',';
    appendNumber(out, "peak_listeners", snap.sums.peak);
    out += ',';
    appendTextMember(out, "default_song", totals.defaultSong);
    out += ',';
    appendNumber(out, "touch_interval", snap.touchInterval);
    out += ",\"servers\":[";
    for (std::size_t i = 0; i < count; ++i) {
        const ServerEntry& e = snap.servers[i];
        if (i) out += ',';
        out += '{';
        appendTextMember(out, "address", e.address);
        out += ',';
        appendTextMember(out, "description", e.description);
        out += ',';
        appendTextMember(out, "song", e.currentSong);
        out += ',';
        appendTextMember(out, "status", e.status);
        out += ',';
        appendNumber(out, "listeners", e.listeners.value());
        out += ',';
        appendNumber(out, "capacity", e.maxListeners.value());
        out += ',';
        appendNumber(out, "bitrate", e.bitrate.value());
        out += ',';
        appendTextMember(out, "kind", e.serverType);
        out += ',';
        appendTextMember(out, "last_error", e.lastError);
        out += '}';
    }
    // The default server's songs before the one playing now, newest first.
    out += "],\"history\":[";
    for (int i = 1; i < SongHistory::kSlots; ++i) {
        const SongHistory::Slot& s = snap.history.slot(i);
        if (s.title.empty()) break;
        if (i > 1) out += ',';
        out += '{';
        appendTextMember(out, "title", s.title);
        out += ',';
        appendNumber(out, "time_played", s.firstSeen);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace zarnik
