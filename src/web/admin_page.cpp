/*
 * Handles the socket-free parts of the administration page. parseAdminQuery turns a decoded query
 * into a page, log-view or command request, and refusals come back as indexes into a fixed table.
 * isCrossSiteRequest judges a request head by its Sec-Fetch-Site, Origin and Referer against Host.
 * The page is adminPageTop followed by AdminRows, which emits one server row at a time, then the
 * add row, totals and tail, holding any overshoot so each next call stays within its byte limit.
 * logViewContent shows the notice-bearing lines from the end of a log file.
 */
#include "web/admin_page.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>

#include "model/server_list.h"
#include "model/setting_keys.h"
#include "model/text.h"
#include "web/codecs.h"
#include "web/row_cells.h"

namespace zarnik {

namespace {

// The leading decimal number of `text`; -1 when it starts with no digit, so that a command
// naming no row changes no row. Absurdly long numbers name no row either.
int leadingIndex(std::string_view text) {
    // Only a leading digit counts: "12&x" gives 12, while "x12" and "" give -1.
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Checked after every digit, so "99999999999" gives INT_MAX rather than an overflowed
        // value.
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

// The text after the first `key`, up to the next "&" (or the end); npos-safe.
std::string_view fieldAfter(std::string_view query, std::string_view key, bool cutAtAmp) {
    // Uses the first place where key occurs. A missing key gives an empty view, which leadingIndex
    // turns into -1.
    const size_t at = query.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = query.substr(at + key.size());
    if (cutAtAmp) rest = rest.substr(0, rest.find('&'));
    return rest;
}

// Folds only ASCII A to Z, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Header values by name, any letter case (browsers and proxies may write them either way).
struct SiteHeaders {
    bool hasHost = false, hasFetchSite = false, hasOrigin = false, hasReferer = false;
    std::string_view host, fetchSite, origin, referer;
};

// Each header line is split at its first colon. For a repeated header only the first value is
// kept, so a later copy cannot replace it. The views point into request, which must outlive the
// result.
SiteHeaders siteHeaders(std::string_view request) {
    SiteHeaders h;
    size_t pos = request.find('\n');  // headers start after the request line
    while (pos != std::string_view::npos && pos + 1 < request.size()) {
        const size_t start = pos + 1;
        const size_t end = request.find('\n', start);
        std::string_view line = request.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        pos = end;
        const size_t colon = line.find(':');
        // Lines without a colon, such as the empty line ending the head, are skipped.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1), " \t\r");
        if (iequals(name, "Host") && !h.hasHost) {
            h.hasHost = true;
            h.host = value;
        } else if (iequals(name, "Sec-Fetch-Site") && !h.hasFetchSite) {
            h.hasFetchSite = true;
            h.fetchSite = value;
        } else if (iequals(name, "Origin") && !h.hasOrigin) {
            h.hasOrigin = true;
            h.origin = value;
        } else if (iequals(name, "Referer") && !h.hasReferer) {
            h.hasReferer = true;
            h.referer = value;
        }
    }
    return h;
}

// "host:port" in lower case with the scheme's default port made explicit, for comparing.
std::string authorityKey(std::string_view authority, std::string_view defaultPort) {
    // For example, "Example.COM" with port 80 gives "example.com:80" and "[::1]" gives "[::1]:80".
    // "[::1]:8080" stays as it is, because its last colon comes after the bracket.
    std::string out;
    for (char c : authority) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const size_t bracket = out.rfind(']');  // an IPv6 literal holds colons of its own
    const size_t colon = out.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        out += ':';
        out += defaultPort;
    }
    return out;
}

// Whether the URL (an Origin or a Referer) names the host the request was sent to.
bool sameHost(std::string_view url, std::string_view host) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return false;  // "null" and the like: no host to trust
    const std::string_view scheme = url.substr(0, sep);
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    const std::string_view port = iequals(scheme, "https") ? "443" : "80";
    // An empty authority never matches. Without a Host header the host key is just ":port", so any
    // Origin or Referer names another host.
    return !rest.empty() && authorityKey(rest, port) == authorityKey(host, port);
}

// The link to a server's own page leaves out a mount (or a SHOUTcast ";" suffix).
void appendServerIcon(std::string& out, const ServerEntry& e) {
    std::string_view host = e.address;
    // "host:8000;" and "host:8000/stream" both link to "host:8000"; a semicolon is looked for
    // before a slash.
    if (const size_t semi = host.find(';'); semi != std::string_view::npos) {
        host = host.substr(0, semi);
    } else if (const size_t slash = host.find('/'); slash != std::string_view::npos) {
        host = host.substr(0, slash);
    }
    const char* image = nullptr;
    const char* alt = nullptr;
    if (e.serverType == "SHOUTcast") {
        image = "sc_icon.gif";
        alt = "Browse to SHOUTcast Server";
    } else if (e.serverType == "Steamcast") {
        image = "steam_icon.gif";
        alt = "Browse to Steamcast Server";
    } else if (e.serverType == "Icecast2") {
        image = "ice_icon.gif";
        alt = "Browse to Icecast Server";
    }
    if (image != nullptr) {
        out += "<a href=\"http://";
        appendHtmlEscaped(out, host);
        out += "\" target=\"_blank\"><img src=\"/images/";
        out += image;
        out += "\" alt=\"";
        out += alt;
        out += "\" border=0></a>";
    } else if (e.serverType == "Live365") {
        out += "<img src=\"/images/l365_icon.gif\" alt=\"Live365 Server\">";
    } else {
        out += "<img src=\"/images/znk_icon.gif\" alt=\"Unknown Server\">";
    }
}

// Saturating sum for non-negative b: if a + b would pass INT64_MAX, the result is INT64_MAX.
std::int64_t addCount(std::int64_t a, std::int64_t b) {
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

// One table row wrapped in its own GET form, so the Edit button sends this row's sel index with
// the edited address. The default row is bold and shows a checked box instead of the Make Default
// link.
void appendRow(std::string& out, const ServerEntry& e, int i, bool isDefault) {
    const std::string n = std::to_string(i);
    const char* bold = isDefault ? "<b>" : "";
    const char* unbold = isDefault ? "</b>" : "";
    // Shared by the four data cells: pressing any of them opens /listen.pls for this row's index.
    const std::string cellStart =
        "<td class=servcell NOWRAP onMouseDown=\"location.href='/listen.pls?s=" + n + "';\">";

    out +=
        "<form method=GET action=/admin.cgi><tr "
        "onMouseOver=\"this.style.backgroundColor='#005555'\" "
        "onMouseOut=\"this.style.backgroundColor='#000000'\" "
        "onMouseDown=\"this.style.backgroundColor='#009999';\"><td bgcolor=";
    out += statusColour(e.status);
    out += " class=statcell NOWRAP onMouseDown=\"location.href='/listen.pls?s=" + n +
           "';\"><font color=000000>";
    out += bold;
    appendHtmlEscaped(out, e.status);
    out += unbold;
    out += "</font></td><td class=servcell NOWRAP>";
    appendServerIcon(out, e);
    // Delete and Default are plain links carrying sel=n, which parseAdminQuery reads back through
    // leadingIndex.
    out += " <a href=\"/admin.cgi?cmd=Delete&sel=" + n +
           "\"><img src=\"/images/delete.gif\" alt=\"Delete this Server\" border=0></a> ";
    if (isDefault) {
        out += "<img src=\"/images/checkbox_check.gif\" alt=\"Default Stats Server\">";
    } else {
        out += "<a href=\"/admin.cgi?cmd=Default&sel=" + n +
               "\"><img src=\"/images/checkbox.gif\" alt=\"Make Default Stats Server\" "
               "border=0></a>";
    }
    out += "</td><td class=servcell NOWRAP><input type=hidden name=sel value=" + n +
           "><input type=text name=edit value=\"";
    appendHtmlEscaped(out, e.address);
    out += "\"><input type=submit name=cmd value=Edit></td>";
    out += cellStart;
    out += bold;
    appendCut(out, e.description);
    out += unbold;
    out += "</td>";
    out += cellStart;
    out += bold;
    appendCut(out, e.currentSong);
    out += unbold;
    out += "</td>";
    out += cellStart;
    out += bold;
    appendBitrate(out, e);
    out += unbold;
    out += "</td>";
    out += cellStart;
    out += bold;
    appendListeners(out, e);
    out += unbold;
    out += "</td></tr></form>\n";
}

// The next whole line of the log, through its line feed. A long line stays one line: cutting it
// into pieces would let a padded song start a forged, genuine-looking line of its own.
std::string_view nextLine(std::string_view& rest) {
    // The line feed stays part of the line. A last line without one is returned whole and empties
    // rest.
    size_t len = rest.find('\n');
    len = len == std::string_view::npos ? rest.size() : len + 1;
    std::string_view line = rest.substr(0, len);
    rest.remove_prefix(len);
    return line;
}

}  // namespace

// Tests run in a fixed order and the first match wins: setting, exact "swt", the substrings
// cmd=Default, cmd=Delete, cmd=Edit and add=, exact "viewlog", then "refused=". Anything else is a
// plain Page with no refusal.
AdminQuery parseAdminQuery(std::string_view query) {
    AdminQuery q;
    auto command = [&](WebCommand::Kind kind) {
        q.kind = AdminQuery::Kind::Command;
        q.command.kind = kind;
    };
    if (query.starts_with("setting=")) {
        // "setting=KEY&value=VALUE": the value is last and taken whole, "&" and all, and is
        // checked before anything else could read a command out of it.
        command(WebCommand::Kind::Setting);
        // For example, "setting=Name&value=a&cmd=Delete" gives key "Name" and text "a&cmd=Delete",
        // never a Delete command.
        const std::string_view rest = query.substr(8);
        const size_t amp = rest.find('&');
        q.command.key = std::string(rest.substr(0, amp));
        const std::string_view value =
            amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (value.starts_with("value=")) {
            q.command.text = std::string(value.substr(6));
        } else {
            q.command.key.clear();  // names no key, so nothing is changed
        }
    } else if (query == "swt") {
        command(WebCommand::Kind::StartStop);
    } else if (query.find("cmd=Default") != std::string_view::npos) {
        command(WebCommand::Kind::Default);
        // Read without cutting at "&", since leadingIndex stops at the first non-digit anyway.
        q.command.index = leadingIndex(fieldAfter(query, "sel=", false));
    } else if (query.find("cmd=Delete") != std::string_view::npos) {
        command(WebCommand::Kind::Delete);
        q.command.index = leadingIndex(fieldAfter(query, "sel=", false));
    } else if (query.find("cmd=Edit") != std::string_view::npos) {
        command(WebCommand::Kind::Edit);
        q.command.text = std::string(fieldAfter(query, "edit=", true));
        // A missing sel= gives index -1, and a missing edit= gives empty text.
        q.command.index = leadingIndex(fieldAfter(query, "sel=", true));
    } else if (query.find("add=") != std::string_view::npos) {
        command(WebCommand::Kind::Add);
        q.command.text = std::string(fieldAfter(query, "add=", true));
    } else if (query == "viewlog") {
        q.kind = AdminQuery::Kind::ViewLog;
    } else if (query.starts_with("refused=")) {
        q.refusal = leadingIndex(query.substr(8));
        // Only numbers that name a table entry survive; "refused=99" or "refused=x" leave -1.
        if (!refusalText(q.refusal)) q.refusal = -1;
    }
    return q;
}

namespace {

// Each message's position is its number in "refused=N". Reordering or inserting entries changes
// what the existing numbers mean.
constexpr const char* kRefusals[] = {
    kDuplicateServerMessage, kEmptyServerMessage, kAddressCharactersMessage, kAddressLengthMessage,
    kListFullMessage,        kNoSuchRowMessage,   kNotFromTheWebMessage,
};

}  // namespace

// Exact, case-sensitive match. refusalText(refusalIndex(t)) returns t for every text in the table.
int refusalIndex(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kRefusals); ++i) {
        if (text == kRefusals[i]) return static_cast<int>(i);
    }
    return -1;
}

const char* refusalText(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(kRefusals)) return nullptr;
    return kRefusals[index];
}

bool isCrossSiteRequest(std::string_view request) {
    // Only the head counts; a body (which this server never reads) cannot add headers.
    if (const size_t end = request.find("\r\n\r\n"); end != std::string_view::npos) {
        // end + 2 keeps the last header's CRLF, so siteHeaders sees it as a complete line.
        request = request.substr(0, end + 2);
    }
    const SiteHeaders h = siteHeaders(request);
    // Sec-Fetch-Site decides first. "same-site" and "cross-site" mark the request as cross-site,
    // while "same-origin" and "none" pass on to the Origin and Referer checks.
    if (h.hasFetchSite && !iequals(h.fetchSite, "same-origin") && !iequals(h.fetchSite, "none")) {
        return true;
    }
    // Origin and Referer each must name Host's authority when present; a missing header is not
    // held against the request.
    if (h.hasOrigin && !sameHost(h.origin, h.host)) return true;
    if (h.hasReferer && !sameHost(h.referer, h.host)) return true;
    return false;
}

std::string adminPageTop(bool logging, std::string_view currentLogPath, std::string_view refusal) {
    std::string out =
        "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td class=servcell>";
    if (!refusal.empty()) {
        out += "<div class=refusal><b>Not changed:</b> <font color=FF0000>";
        appendHtmlEscaped(out, refusal);
        out += "</font></div><br>";
    }
    out += logging ? "<b>State:</b> Logging [<a href=\"/admin.cgi?swt\">Stop Logging</a>]<br>"
                   : "<b>State:</b> Not Logging [<a href=\"/admin.cgi?swt\">Start Logging</a>]<br>";
    if (!currentLogPath.empty()) {
        out += "<b>Log:</b> [<a href=\"/admin.cgi?viewlog\">View Current Log</a>]<br>";
    }
    out += "<br></td></tr></table>";
    out += "<table width=\"30%\" align=\"Center\">\n";
    out +=
        "<tr><th>Status</th><th>Action</th><th>Server</th><th>Description</th><th>Song</th>"
        "<th>Bitrate</th><th>Listeners</th></tr>\n";
    return out;
}

AdminRows::AdminRows(ServerEntries servers, int defaultServer, std::string tail)
    : servers_(std::move(servers)), defaultServer_(defaultServer), tail_(std::move(tail)) {}

// An empty address ends the listing. appendNext closes the table at the first such row, so entries
// after it are not shown.
bool AdminRows::listed(std::size_t i) const {
    return i < servers_.size() && !servers_[i].address.empty();
}

// Each call adds exactly one row or, once no row is listed, the closing block. Both next and size
// rely on this step.
void AdminRows::appendNext(std::string& out) {
    if (listed(row_)) {
        const ServerEntry& e = servers_[row_];
        appendRow(out, e, static_cast<int>(row_), static_cast<int>(row_) == defaultServer_);
        // Negative counts add 0 and the sums saturate, so the totals are never negative.
        listeners_ = addCount(listeners_, std::max<std::int64_t>(0, e.listeners.value()));
        capacity_ = addCount(capacity_, std::max<std::int64_t>(0, e.maxListeners.value()));
        ++row_;
        return;
    }
    // The add row and the totals close the table.
    out +=
        "<form method=GET action=/admin.cgi><tr><td colspan=2 class=servcell>Add a Server:</td>"
        "<td colspan=4 class=servcell><input type=text name=add><input type=submit "
        "value=Add></td><td class=servcell><b>";
    // For example, rows with 3 of 10 and 5 of 20 listeners show "8/30".
    out += std::to_string(listeners_) + "/" + std::to_string(capacity_);
    out += "</b></td></tr></form></table>\n";
    out += tail_;
    // After this, next no longer calls appendNext, so the closing block is made only once.
    closed_ = true;
}

bool AdminRows::next(std::string& out, std::size_t max) {
    // limit is the length out may reach during this call, saturated so that max = SIZE_MAX cannot
    // overflow.
    const std::size_t limit = max > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + max;
    for (;;) {
        if (pendingAt_ < pending_.size()) {
            // Bytes left from an earlier overshoot go first. With max 100 and a 250-byte row, the
            // calls return 100, 100, then the last 50 before any further row.
            const std::size_t n = std::min(pending_.size() - pendingAt_, limit - out.size());
            out.append(pending_, pendingAt_, n);
            pendingAt_ += n;
            if (pendingAt_ < pending_.size()) return false;
            pending_.clear();
            pendingAt_ = 0;
        }
        // True only once the closing block was made and every pending byte was handed out.
        if (closed_) return true;
        // A call with max 0 therefore makes no progress unless everything is already done.
        if (out.size() >= limit) return false;
        appendNext(out);
        // What does not fit waits for the next piece.
        if (out.size() > limit) {
            // The overshoot past limit moves to pending_ and out is cut back, so out never grows
            // past limit.
            pending_.assign(out, limit);
            out.resize(limit);
        }
    }
}

// Uses a throwaway AdminRows with an empty tail and holds one row at a time. Because it runs the
// same appendNext, the total equals what next hands out before the tail.
std::size_t AdminRows::size(const ServerEntries& servers, int defaultServer) {
    AdminRows rows(servers, defaultServer, {});
    std::size_t total = 0;
    std::string scratch;
    while (!rows.closed_) {
        scratch.clear();
        rows.appendNext(scratch);
        total += scratch.size();
    }
    return total;
}

std::string adminPageContent(const ServerEntries& servers, int defaultServer, bool logging,
                             std::string_view currentLogPath, std::string_view refusal) {
    std::string out = adminPageTop(logging, currentLogPath, refusal);
    AdminRows rows(servers, defaultServer, {});
    // With no limit, everything arrives in this one call.
    rows.next(out, SIZE_MAX);
    return out;
}

std::string adminSettingsContent(const AppSettings& settings) {
    std::string out = "<table align=center class=settings><tr><th colspan=3>Settings</th></tr>\n";
    for (const SettingKey& key : settingKeys()) {
        // Keys marked WebUse::None get no row. Shown keys fill the input with their value; Hidden
        // keys leave it empty and print the value beside the hint.
        if (key.web == WebUse::None) continue;
        // Each key is a form of its own: "setting" comes before "value" in what it sends.
        out += "<tr><td class=servcell NOWRAP><b>";
        out += key.name;
        out +=
            "</b></td><td class=servcell NOWRAP><form method=GET action=/admin.cgi "
            "style=\"margin:0\">"
            "<input type=hidden name=setting value=";
        out += key.name;
        out += "><input type=text name=value size=30 value=\"";
        if (key.web == WebUse::Shown) appendHtmlEscaped(out, showWebSetting(key, settings));
        out += "\"><input type=submit value=Set></form></td><td class=servcell>";
        if (key.web == WebUse::Hidden) {
            appendHtmlEscaped(out, showWebSetting(key, settings));
            out += ' ';
        }
        appendHtmlEscaped(out, settingHint(key));
        out += "</td></tr>\n";
    }
    out += "</table>\n";
    return out;
}

std::string logViewContent(const std::string& path, std::size_t maxBytes) {
    std::string out =
        "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
        "class=servcell><pre>\n";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out += "Error: Log ";
        appendHtmlEscaped(out, path);
        out += ", not found";
        out += "<br></td></tr></table>";
        return out;
    }
    // The size comes from seeking to the end. A failed tellg gives -1, which counts as an empty
    // log.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::size_t total = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t take = total > maxBytes ? maxBytes : total;
    std::string data(take, '\0');
    // Reads the last take bytes: a 300000-byte log with maxBytes 262144 is read from offset 37856.
    in.seekg(static_cast<std::streamoff>(total - take));
    in.read(data.data(), static_cast<std::streamsize>(take));
    // gcount trims the buffer when the read fell short, for instance if the file shrank.
    data.resize(static_cast<std::size_t>(in.gcount()));

    std::string_view rest = data;
    if (take < total) {
        // Start at the first whole line of the part read.
        const size_t nl = rest.find('\n');
        // The first line of the part read may be partial and is dropped. If that part holds no
        // line feed, nothing is shown.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        out += "<b>This log holds " + std::to_string(total) +
               " bytes; shown here are its last lines (" + std::to_string(rest.size()) +
               " bytes).</b>\n";
    }
    constexpr std::string_view kNotice = " (this log file ";
    while (!rest.empty()) {
        const std::string_view line = nextLine(rest);
        // Only lines containing the notice show text, cut just before it. Other lines, and
        // whatever follows a notice, come out empty.
        const size_t at = line.find(kNotice);
        if (at != std::string_view::npos) {
            std::string_view shown = line.substr(0, at);
            // For example, a 1500-byte part shows its first 1024 bytes followed by the cut mark.
            const bool cut = shown.size() > kLogViewLineBytes;
            if (cut) shown = shown.substr(0, kLogViewLineBytes);
            // A stray carriage return must not start a line of its own in the browser.
            appendHtmlEscaped(out, blankControls(shown));
            if (cut) out += kLogViewCutMark;
        }
        // Added for every log line, so the page keeps one output line per log line.
        out += '\n';
    }
    out += "<br></td></tr></table>";
    return out;
}

}  // namespace zarnik
