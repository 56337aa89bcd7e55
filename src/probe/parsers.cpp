#include "probe/parsers.h"

#include <algorithm>
#include <cctype>

#include "model/text.h"
#include "probe/probe_run.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

std::string kbps(const std::string& value) {
    return value + " kbps";
}

std::string pair(const std::string& a, const std::string& b) {
    return a + "/" + b;
}

FetchTag tag(std::string start, std::string end, int skip = 0) {
    return FetchTag{std::move(start), std::move(end), skip};
}

FetchTag element(const std::string& name) {
    return tag("<" + name + ">", "</" + name + ">");
}

// The failure shared by every kind that reads a status document: the Status cell, the status
// word and the figures of the last good read emptied.
void offline(ProbeRun& run, const char* statusCell, const char* lastError = nullptr) {
    run.entry.clearFields(F::kListeners, F::kCurrentSong);
    run.entry.status = kOffline;
    if (lastError) run.entry.lastError = lastError;
    run.publish([&](ServerRow& r) { r.cell(Column::Status) = statusCell; });
}

// A good read: the entry turns Online and the row shows its description, song and listeners,
// with `bitrate` as the Bitrate cell.
void online(ProbeRun& run, const std::string& bitrate) {
    ServerEntry& e = run.entry;
    e.status = kOnline;
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = e.description;
        r.cell(Column::Song) = e.currentSong;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners, e.maxListeners);
        r.cell(Column::Bitrate) = bitrate;
    });
}

// A request for a status document on the probed server.
FetchRequest statusRequest(const ProbeRun& run, std::string path) {
    FetchRequest q;
    q.host = run.at.host;
    q.port = run.at.port;
    q.path = std::move(path);
    q.tls = run.at.tls;
    if (q.tls) q.caFile = run.host.tlsCaFile();
    return q;
}

// `request` made through the authorization procedure of the peer and Icecast2 kinds, each try
// with the entry's credentials as they stand then and with the results emptied first.
Task<ProbeRun::Guarded> loginFetch(ProbeRun& run, const FetchRequest& request, FetchResults& res) {
    const ProbeRun::Request fetch = [&](bool) -> Task<int> {
        FetchRequest q = request;
        q.user = run.entry.authUser;
        q.password = run.entry.authPassword;
        res = FetchResults{};
        co_return co_await run.fetch(q, res);
    };
    co_return co_await run.guarded(true, true, fetch);
}

// Text of an XML element: the five named entities and numeric references decoded in one pass
// (a decoded "&" never starts another reference). Codes beyond a byte, and 0, become "?".
std::string xmlText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool done = false;
        for (const auto& [name, c] : kNamed) {
            if (text.substr(i, name.size()) == name) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            std::size_t j = i + (hex ? 3 : 2);
            const std::size_t digits = j;
            unsigned long code = 0;
            for (; j < text.size() && j - digits < 8; ++j) {
                const char d = text[j];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) break;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            }
            if (j > digits && j < text.size() && text[j] == ';') {
                out += (code == 0 || code > 255) ? '?' : static_cast<char>(code);
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The leading digits of `text` from `at`, as a stream id; 0 when there are none or too many.
int idAt(std::string_view text, std::size_t at) {
    int id = 0;
    std::size_t j = at;
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
        if (j - at >= 9) return 0;
        id = id * 10 + (text[j] - '0');
    }
    return id;
}

}  // namespace

bool streamedReply(std::string_view reply) {
    std::string head(reply.substr(0, reply.find("\r\n\r\n")));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(head, "icy-notice2:") || contains(head, "icy-br:") ||
           contains(head, "content-type:audio/") || contains(head, "content-type: audio/");
}

int shoutcastStreamId(std::string_view address) {
    if (address.substr(0, 8) == "https://") address.remove_prefix(8);
    const std::size_t slash = address.find('/');
    if (slash == std::string_view::npos) return 1;
    const std::string_view path = address.substr(slash + 1);
    int id = 0;
    constexpr std::string_view kStream = "stream/";
    if (path.substr(0, kStream.size()) == kStream) {
        const std::size_t end = path.find('/', kStream.size());
        const std::string_view digits = path.substr(kStream.size(), end - kStream.size());
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            id = idAt(digits, 0);
        }
    } else {
        for (std::size_t p = path.find("sid="); p != std::string_view::npos;
             p = path.find("sid=", p + 1)) {
            if (p > 0 && (path[p - 1] == ';' || path[p - 1] == '?' || path[p - 1] == '&')) {
                id = idAt(path, p + 4);
                break;
            }
        }
    }
    return id > 0 ? id : 1;
}

Shoutcast2Stats readShoutcast2Stats(std::string_view document) {
    Shoutcast2Stats s;
    const std::string root = extractBetween(document, "<SHOUTCASTSERVER>", "</SHOUTCASTSERVER>", 0);
    s.found = contains(document, "<SHOUTCASTSERVER>");
    auto value = [&](const char* name) {
        const std::string n(name);
        return xmlText(extractBetween(root, "<" + n + ">", "</" + n + ">", 0));
    };
    s.listeners = value("CURRENTLISTENERS");
    s.maxListeners = value("MAXLISTENERS");
    s.peakListeners = value("PEAKLISTENERS");
    s.uniqueListeners = value("UNIQUELISTENERS");
    s.bitrate = value("BITRATE");
    s.title = value("SERVERTITLE");
    s.song = value("SONGTITLE");
    s.streamStatus = value("STREAMSTATUS");
    s.version = value("VERSION");
    return s;
}

AddressParts splitAddress(std::string_view address) {
    AddressParts parts;
    constexpr std::string_view kHttps = "https://";
    if (address.substr(0, kHttps.size()) == kHttps) {
        address.remove_prefix(kHttps.size());
        parts.tls = true;
        const std::string_view hostPort = address.substr(0, address.find('/'));
        if (hostPort.find(':') == std::string_view::npos) {
            parts.host = std::string(hostPort);
            parts.port = "443";
            if (hostPort.size() < address.size()) {
                parts.path = std::string(address.substr(hostPort.size() + 1));
            }
            return parts;
        }
    }
    std::size_t colon = address.find(':');
    std::size_t slash = address.find('/');
    if (colon != std::string_view::npos) {
        parts.host = std::string(address.substr(0, colon));
        std::string_view rest = address.substr(colon + 1);
        parts.port = std::string(rest.substr(0, rest.find('/')));
    }
    if (slash != std::string_view::npos) parts.path = std::string(address.substr(slash + 1));
    return parts;
}

AddressParts webHostParts(std::string_view hostPort) {
    if (hostPort.find(':') == std::string_view::npos) {
        return AddressParts{std::string(hostPort), "80", ""};
    }
    return splitAddress(hostPort);
}

std::string redirectTarget(std::string_view location) {
    const bool tls = location.substr(0, 8) == "https://";
    std::string target = extractBetween(location, tls ? "https://" : "http://", "", 0);
    if (std::count(target.begin(), target.end(), '/') == 1 && target.back() == '/') {
        target.pop_back();
    }
    return tls && !target.empty() ? "https://" + target : target;
}

std::string songText(const std::string& artist, const std::string& title) {
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    return artist + title;
}

std::string bitrateCell(const std::string& bitrate) {
    return contains(bitrate, "Quality") ? bitrate : kbps(bitrate);
}

std::string peakListeners(const std::string& storedMax, std::int64_t listeners) {
    if (leadingDigits(storedMax) <= listeners) return std::to_string(listeners);
    return storedMax;
}

ShoutcastPage readShoutcastPage(std::string_view reply) {
    ShoutcastPage page;
    if (contains(reply, "icy-notice2:")) {
        page.state = ShoutcastPage::State::Unsupported;
        page.version = extractBetween(reply, "icy-notice2:", "<BR>", 0);
        return page;
    }
    if (!contains(reply, "Server is currently up")) {
        page.state = ShoutcastPage::State::NoSource;
        return page;
    }
    page.state = ShoutcastPage::State::Up;
    page.listeners = extractBetween(reply, " kbps with <B>", " of ", 0);
    page.song = extractBetween(reply, "Current Song: </font></td><td><font class=default><b>",
                               "</b></td></tr>", 0);
    // The capacity is whatever follows the first " of " anywhere in the reply.
    page.maxListeners = extractBetween(reply, " of ", " listeners (", 0);
    page.bitrate =
        extractBetween(reply, "<font class=default><b>Stream is up at ", " kbps with <B>", 0);
    page.description = extractBetween(
        reply, "Stream Title: </font></td><td><font class=default><b>", "</b></td>", 0);
    return page;
}

// ---------------------------------------------------------------------------------------------

Task<bool> parsePeer(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconPeer; });

    FetchRequest q = statusRequest(run, "/znk.xml");
    q.tags = {element("total_listeners"), element("default_song"), element("description"),
              element("bitrate"), FetchTag{}};
    FetchResults res;
    ProbeRun::Guarded g = co_await loginFetch(run, q, res);
    if (run.stopped()) co_return true;

    if (g.code == 0) {
        e.listeners = res[0];
        e.maxListeners = peakListeners(e.maxListeners, leadingDigits(e.listeners));
        e.currentSong = res[1];
        e.description = res[2];
        e.bitrate = res[3];
        online(run, e.bitrate);
    } else {
        offline(run, g.code == 3 ? kUnauthorized : kOffline);
    }
    co_return true;
}

Task<bool> parseShoutcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconShoutcast; });

    ShoutcastPage page = readShoutcastPage(run.reply);
    // A server that took the probe for a player answers "ICY 200 OK" with its stream instead of
    // its page: its figures come from its statistics document, as for SHOUTcast 2.
    if (page.state == ShoutcastPage::State::NoSource && run.reply.rfind("ICY ", 0) == 0 &&
        streamedReply(run.reply)) {
        const std::string statusLine = extractBetween(run.reply, "", "\r\n", 0);
        co_return co_await parseShoutcast2(run, statusLine);
    }
    switch (page.state) {
        case ShoutcastPage::State::Unsupported:
            co_return co_await parseShoutcast2(run, page.version);
        case ShoutcastPage::State::Up:
            e.serverType = "SHOUTcast";
            e.listeners = page.listeners;
            e.maxListeners = page.maxListeners;
            e.bitrate = page.bitrate;
            e.description = page.description;
            e.currentSong = page.song;
            online(run, kbps(e.bitrate));
            co_return true;
        case ShoutcastPage::State::NoSource:
            e.serverType = "SHOUTcast";
            e.clearFields(F::kListeners, F::kAuthPassword);
            e.status = kOffline;
            e.lastError = kNoSource;
            run.publish([](ServerRow& r) {
                r.cell(Column::Status) = kNoSourceCell;
                r.cell(Column::Description).clear();
                r.cell(Column::Song).clear();
                r.cell(Column::Listeners).clear();
                r.cell(Column::Bitrate).clear();
            });
            co_return true;
    }
    co_return true;
}

Task<bool> parseShoutcast2(ProbeRun& run, const std::string& version) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconShoutcast; });

    FetchRequest q =
        statusRequest(run, "/stats?sid=" + std::to_string(shoutcastStreamId(run.serverCell)));
    q.tags = {tag("<SHOUTCASTSERVER>", "</SHOUTCASTSERVER>"), FetchTag{}, FetchTag{}, FetchTag{},
              FetchTag{}};
    FetchResults res;
    std::string statusLine;
    const ProbeRun::Request request = [&](bool) -> Task<int> {
        FetchRequest withLogin = q;
        withLogin.user = e.authUser;
        withLogin.password = e.authPassword;
        res = FetchResults{};
        statusLine.clear();
        co_return co_await run.fetch(withLogin, res, &statusLine);
    };
    // The document is usually public: credentials are asked for only when it is refused.
    int code = co_await request(false);
    if (run.stopped()) co_return true;
    if (code == 3 && (statusLine.find(" 401") != std::string::npos ||
                      statusLine.find(" 403") != std::string::npos)) {
        code = (co_await run.guarded(false, true, request)).code;
        if (run.stopped()) co_return true;
        if (code == 3) {
            offline(run, kUnauthorized);
            co_return true;
        }
    }

    const Shoutcast2Stats stats = readShoutcast2Stats(res[5]);
    if (code != 0 || !stats.found) {
        // Not a document this probe can read: the operator still sees which server it is.
        e.status = kOffline;
        e.serverType = version;
        run.publish([&](ServerRow& r) {
            r.cell(Column::Status) = "Unsupported SHOUTcast Server! (" + version + ")";
        });
        co_return false;
    }

    e.serverType = "SHOUTcast2";
    if (stats.streamStatus != "1") {
        offline(run, kNoSourceCell, kNoSource);
        run.publish([](ServerRow& r) {
            r.cell(Column::Description).clear();
            r.cell(Column::Song).clear();
            r.cell(Column::Listeners).clear();
            r.cell(Column::Bitrate).clear();
        });
        co_return true;
    }
    e.listeners = stats.listeners;
    // Without a limit set, the highest count seen stands in for the capacity.
    e.maxListeners =
        leadingDigits(stats.maxListeners) > 0
            ? stats.maxListeners
            : peakListeners(e.maxListeners, std::max(leadingDigits(stats.peakListeners),
                                                     leadingDigits(stats.listeners)));
    e.bitrate = stats.bitrate;
    e.description = stats.title;
    e.currentSong = stats.song;
    online(run, kbps(e.bitrate));
    co_return true;
}

Task<bool> parseIcecast2(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconIcecast; });

    FetchRequest q = statusRequest(run, "/admin/stats.xml");
    q.sectionStart = "<source mount=\"/" + run.at.path + "\">";
    q.sectionEnd = "</source>";
    q.tags = {element("listeners"), element("artist"), element("title"), element("bitrate"),
              element("server_name")};
    FetchResults res;
    ProbeRun::Guarded g = co_await loginFetch(run, q, res);
    if (run.stopped()) co_return true;

    if (g.code == 0) {
        e.listeners = res[0];
        e.maxListeners = peakListeners(e.maxListeners, leadingDigits(e.listeners));
        if (leadingDigits(e.maxListeners) < 1) e.maxListeners = "1";
        e.currentSong = songText(res[1], res[2]);
        e.description = res[4];
        e.bitrate = res[3];
        e.serverType = "Icecast2";
        online(run, bitrateCell(e.bitrate));
    } else if (g.code == 3) {
        offline(run, kUnauthorized);
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

Task<bool> parseSteamcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconSteamcast; });

    FetchRequest q = statusRequest(run, "/status.xml");
    q.sectionStart = "<mount>/" + run.at.path + "</mount>";
    q.sectionEnd = "</source>";
    q.tags = {element("nodes"), element("max_nodes"), element("meta_song"), element("bitrate"),
              element("name")};
    FetchResults res;
    int code = co_await run.fetch(q, res);
    if (run.stopped()) co_return true;

    if (code == 0) {
        e.listeners = res[0];
        e.maxListeners = res[1];
        e.currentSong = decodeCharRefs(res[2]);
        e.bitrate = decodeCharRefs(res[3]);
        e.description = decodeCharRefs(res[4]);
        e.serverType = "Steamcast";
        online(run, bitrateCell(e.bitrate));
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

Task<bool> parseLive365(ProbeRun& run) {
    ServerEntry& e = run.entry;
    if (!co_await run.pause(run.host.authPauseMs())) co_return true;
    run.publish([](ServerRow& r) { r.icon = kIconLive365; });

    const AddressParts web = webHostParts(run.host.live365Host());
    FetchResults res;
    const ProbeRun::Request request = [&](bool asking) -> Task<int> {
        FetchRequest q;
        q.host = web.host;
        q.port = web.port;
        q.path = "/cgi-bin/bcinfo.cgi?membername=" + e.authUser + "&password=" + e.authPassword +
                 "&version=2";
        // The record's fields: listeners (3), capacity (4), bitrate (9) and on-air flag (2).
        q.tags = {tag(",", ",", 2), tag(",", ",", 3), tag(",", ",", 8),
                  asking ? tag("|", "|", 2) : tag(",", ",", 1), FetchTag{}};
        res = FetchResults{};
        co_return co_await run.fetch(q, res);
    };
    ProbeRun::Guarded g = co_await run.guarded(false, false, request);
    if (run.stopped()) co_return true;

    if (g.code != 0 || res[3] != "ON") {
        offline(run, kOffline);
        co_return true;
    }

    const std::string name = extractBetween(run.reply, "icy-name:", "\r\n", 0);
    e.serverType = "Live365";
    e.listeners = std::to_string(leadingDigits(res[0]));
    e.maxListeners = res[1];
    e.bitrate = res[2];
    e.description = name;
    e.status = kOnline;
    if (contains(name, "Live365 Operator")) e.trueLocation.clear();
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = name;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners, e.maxListeners);
        r.cell(Column::Bitrate) = kbps(e.bitrate);
    });
    if (g.save) {
        run.host.authListSet(run.authKey("_USER"), e.authUser);
        run.host.authListSet(run.authKey("_PASS"), e.authPassword);
    }

    FetchRequest q;
    q.host = web.host;
    q.port = web.port;
    q.path = "/pls/front?handler=playlist&cmd=view&handle=" + e.authUser + "&site=..";
    q.tags = {tag("\t\t\t\ttitle:\"", "\""), tag("artist:\"", "\","), FetchTag{}, FetchTag{},
              FetchTag{}};
    FetchResults song;
    int code = co_await run.fetch(q, song);
    if (run.stopped()) co_return true;
    std::string songCell;
    if (code == 0) {
        e.currentSong = songText(song[1], song[0]);
        songCell = e.currentSong;
    } else {
        e.currentSong = "Current Song Not Available";
        songCell = "Current Song Not Found";
    }
    run.publish([&](ServerRow& r) { r.cell(Column::Song) = songCell; });
    co_return true;
}

}  // namespace zarnik
