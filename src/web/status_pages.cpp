#include "web/status_pages.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "model/product.h"
#include "model/text.h"
#include "web/codecs.h"
#include "web/row_cells.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

const char* serverIcon(const std::string& type) {
    if (type == "SHOUTcast" || type == "SHOUTcast2")
        return "<img src=\"/images/sc_icon.gif\" alt=\"SHOUTcast Server\">";
    if (type == "Steamcast") return "<img src=\"/images/steam_icon.gif\" alt=\"Steamcast Server\">";
    if (type == "Icecast2") return "<img src=\"/images/ice_icon.gif\" alt=\"Icecast2 Server\">";
    if (type == "Live365") return "<img src=\"/images/l365_icon.gif\" alt=\"Live365 Server\">";
    return "<img src=\"/images/znk_icon.gif\" alt=\"Unknown Server\">";
}

// A playlist value on one line and without control bytes: a remote text must neither add
// lines (entries) to the file nor hand a player bytes it may take for commands or a line end
// (a NUL, a form feed, ESC).
void appendOneLine(std::string& out, const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
}

}  // namespace

std::string indexContent(const ServerEntries& servers, int defaultServer, bool logging,
                         const Sums& sums) {
    static constexpr std::string_view kSleeping =
        "<table align=center><tr><th>Zarnik</th></tr><tr><td align=center "
        "class=servcell><b>Zarnik is sleeping, you need to Start Logging before any "
        "information can be tabulated.<br>Would you like to Start Zarnik now? <a "
        "href=\"/admin.cgi?start\">Yes</a></b><br><br></td></tr></table>";
    const std::size_t count = listedCount(servers);
    if (count == 0) return std::string(kSleeping);
    std::string out;
    out.reserve(count * 700 + 256 + kSleeping.size());
    // The list is shown while logging is off too, but its readings are old or missing: the
    // notice says why.
    if (!logging) out += kSleeping;
    out += "<table width=\"30%\" align=\"Center\">\n";
    out +=
        "<tr><th>Status</th><th>Server</th><th>Description</th><th>Song</th><th>Bitrate</"
        "th><th>Listeners</th></tr>\n";
    for (std::size_t i = 0; i < count; ++i) {
        const ServerEntry& e = servers[i];
        const bool bold = static_cast<int>(i) == defaultServer;
        const char* b = bold ? "<b>" : "";
        const char* eb = bold ? "</b>" : "";
        out +=
            "<tr onMouseOver=\"this.style.backgroundColor='#005555'\" "
            "onMouseOut=\"this.style.backgroundColor='#000000'\" "
            "onMouseDown=\"this.style.backgroundColor='#009999';location.href='/listen.pls?s=";
        out += std::to_string(i);
        out += "';\"><td bgcolor=";
        out += statusColour(e.status);
        out += " class=statcell NOWRAP><font color=000000>";
        out += b;
        appendHtmlEscaped(out, e.status);
        out += eb;
        out += "</font></td><td class=servcell NOWRAP>";
        out += serverIcon(e.serverType);
        out += ' ';
        out += b;
        appendCut(out, e.address);
        out += eb;
        out += "</td><td class=servcell NOWRAP>";
        out += b;
        appendCut(out, e.description);
        out += eb;
        out += "</td><td class=servcell NOWRAP>";
        out += b;
        appendCut(out, e.currentSong);
        out += eb;
        out += "</td><td class=servcell NOWRAP>";
        out += b;
        appendBitrate(out, e);
        out += eb;
        out += "</td><td class=servcell NOWRAP>";
        out += b;
        appendListeners(out, e);
        out += eb;
        out += "</td></tr>\n";
    }
    out += "<tr><td></td><td></td><td></td><td></td><td></td><td><b>";
    out += std::to_string(sums.listeners) + "/" + std::to_string(sums.capacity);
    out += "</b></td></tr></table>\n";
    return out;
}

std::string playlistContent(const ServerEntries& servers, int defaultServer,
                            const SongHistory& history) {
    std::string out =
        "<table align=center><tr><th colspan=2>Now Playing</th></tr><tr><td colspan=2 "
        "class=servcell nowrap>";
    if (defaultServer >= 0 && static_cast<std::size_t>(defaultServer) < servers.size())
        appendHtmlEscaped(out, servers[static_cast<std::size_t>(defaultServer)].currentSong);
    out += "</td></tr>";
    const int count = history.count();
    if (count > 0) {
        out += "<tr><th colspan=2>History</th></tr>";
        out += "<tr><td rowspan=" + std::to_string(count) + " valign=top class=shadowcell>Last " +
               std::to_string(count) + " Played</td>";
        for (int i = 1; i < SongHistory::kSlots; ++i) {
            const std::string& title = history.slot(i).title;
            if (title.empty()) break;
            if (i > 1) out += "<tr>";
            out += "<td class=servcell nowrap>";
            appendHtmlEscaped(out, title);
            out += "</td></tr>\n";
        }
    }
    out += "</td></tr></table>";
    return out;
}

ListenOrder listenOrder(const ServerEntries& servers) {
    ListenOrder result;
    result.listed = listedCount(servers);
    // Only a server whose last finished check found it online is offered: a row under check
    // reads as its last reading, while "Checking..." with no reading says nothing about it (a
    // server that never answers stays in that state for most of each cycle).
    struct Candidate {
        float fill;
        std::size_t index;
    };
    std::vector<Candidate> candidates;
    std::size_t firstOnline = result.listed;
    for (std::size_t i = 0; i < result.listed; ++i) {
        const ServerEntry& e = servers[i];
        if (e.status != "Online") continue;
        if (firstOnline == result.listed) firstOnline = i;
        const std::int64_t l = e.listeners.value();
        const std::int64_t m = e.maxListeners.value();
        // A capacity of 0 is unknown: an empty such server ranks as empty, one with listeners
        // as full (it is never offered).
        const float fill = m > 0 ? static_cast<float>(l) / static_cast<float>(m) * 100.0f
                                 : (l == 0 ? 0.0f : 100.0f);
        // A full server has no room to offer.
        if (fill < 100.0f) candidates.push_back({fill, i});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.fill != b.fill ? a.fill < b.fill : a.index < b.index;
    });
    result.order.reserve(candidates.size());
    for (const Candidate& c : candidates) result.order.push_back(c.index);
    // With no online server that has room, the first online server is offered alone; with no
    // online server at all, nothing is.
    if (result.order.empty() && firstOnline < result.listed) result.order.push_back(firstOnline);
    return result;
}

long long listenSelection(std::string_view query, std::size_t listed) {
    // A number that names no server is ignored: the visitor gets the balanced list instead of
    // nothing (a stale link after the list changed).
    const std::size_t at = query.find("s=");
    if (at == std::string_view::npos) return -1;
    const long long n = decimalPrefix(query.substr(at + 2));
    return n >= 0 && static_cast<std::size_t>(n) < listed ? n : -1;
}

std::string listenPlaylistOf(const ServerEntries& servers, const std::vector<std::size_t>& picks) {
    std::string out = "[playlist]\n";
    out.reserve(picks.size() * 160 + 64);
    std::size_t n = 0;
    for (const std::size_t pick : picks) {
        ++n;
        const ServerEntry& e = servers[pick];
        const std::string num = std::to_string(n);
        out += "File";
        out += num;
        out += "=http://";
        appendOneLine(out, e.address);
        out += "\nTitle";
        out += num;
        out += "=(#";
        out += num;
        out += " - ";
        appendOneLine(out, e.listeners.text());
        out += '/';
        appendOneLine(out, e.maxListeners.text());
        out += ") ";
        appendOneLine(out, e.description);
        out += "\nLength";
        out += num;
        out += "=-1\n";
    }
    out += "Numberofentries=" + (n > 0 ? std::to_string(n) : std::string()) + "\n";
    out += "Version=2";
    return out;
}

std::string listenPlaylist(const ServerEntries& servers, std::string_view query) {
    const ListenOrder order = listenOrder(servers);
    const long long sel = listenSelection(query, order.listed);
    if (sel >= 0) return listenPlaylistOf(servers, {static_cast<std::size_t>(sel)});
    return listenPlaylistOf(servers, order.order);
}

std::string requestContent(std::string_view request) {
    std::string out =
        "<table align=center><tr><th>Request Headers</th></tr><tr><td class=servcell><pre>";
    appendHtmlEscaped(out, request);
    out += "</pre><br><br></td></tr></table>";
    return out;
}

std::string aboutContent() {
    return std::string(
               "<table align=center><tr><th>About Zarnik</th></tr><tr><td align=center "
               "class=servcell>Zarnik v" ZARNIK_VERSION
               ", a monitor for internet-radio stream servers.<br>"
               "Copyright &copy; 2002-2005 the Zarnik developers. <a href=\"") +
           kProductSite +
           "\" target=\"_blank\">Zarnik</a><br><br><br>"
           "<b>Developer:</b><br><img src=\"/images/me.gif\" alt=\"Developer\"><br>The Zarnik "
           "developers<br><br><br>"
           "<b>Testing:</b><br>The station operators<br>The stream server community<br><br><br>"
           "<img src=\"/images/znk_button.gif\" alt=\"Zarnik\"></td></tr></table>";
}

}  // namespace zarnik
