/*
 * Formats the cells of one server row, writing into `out`; all text taken from a server entry is
 * HTML-escaped before it is appended.
 */
#include "web/row_cells.h"

#include <cstdint>

#include "web/codecs.h"

namespace zarnik {

void appendCut(std::string& out, const std::string& text) {
    // Lengths are in bytes, and a 30-byte name is cut too, giving its 30 bytes followed by "...".
    // Cutting before escaping keeps an entity such as &amp; from being split.
    const bool cut = text.size() >= 30;
    appendHtmlEscaped(out, cut ? std::string_view(text).substr(0, 30) : std::string_view(text));
    if (cut) out += "...";
}

const char* statusColour(const std::string& status) {
    if (status == "Online") return "00FF00";
    if (status == "Checking...") return "FFFF00";
    return "FF0000";
}

void appendListeners(std::string& out, const ServerEntry& e) {
    const std::int64_t l = e.listeners.value();
    const std::int64_t m = e.maxListeners.value();
    if (l <= 0 && m <= 0) {
        out += '?';
        return;
    }
    // Full means the two counts are equal: 50/50 is greyed, while 3/0 stays plain.
    const bool full = l == m;
    if (full) out += "<font color=888888>";
    appendHtmlEscaped(out, e.listeners.text());
    out += '/';
    appendHtmlEscaped(out, e.maxListeners.text());
    if (full) out += "</font>";
}

void appendBitrate(std::string& out, const ServerEntry& e) {
    if (!e.bitrate.known()) {
        out += '?';
        return;
    }
    appendHtmlEscaped(out, e.bitrate.text());
    out += " kbps";
}

}  // namespace zarnik
