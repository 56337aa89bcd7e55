#include "probe/parsers.h"

#include <algorithm>

#include "model/text.h"
#include "probe/probe_run.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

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
    return q;
}

// `request` made through the authorization procedure of the peer and Icecast2 kinds, each try
// with the entry's credentials as they stand then and with the results emptied first.
ProbeRun::Guarded loginFetch(ProbeRun& run, const FetchRequest& request, FetchResults& res) {
    return run.guarded(true, true, [&](bool) {
        FetchRequest q = request;
        q.user = run.entry.authUser;
        q.password = run.entry.authPassword;
        res = FetchResults{};
        return run.fetch(q, res);
    });
}

}  // namespace

AddressParts splitAddress(std::string_view address) {
    AddressParts parts;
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
    std::string target = extractBetween(location, "http://", "", 0);
    if (std::count(target.begin(), target.end(), '/') == 1 && target.back() == '/') {
        target.pop_back();
    }
    return target;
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

bool parsePeer(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconPeer; });

    FetchRequest q = statusRequest(run, "/znk.xml");
    q.tags = {element("total_listeners"), element("default_song"), element("description"),
              element("bitrate"), FetchTag{}};
    FetchResults res;
    ProbeRun::Guarded g = loginFetch(run, q, res);
    if (run.stopped()) return true;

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
    return true;
}

bool parseShoutcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconShoutcast; });

    ShoutcastPage page = readShoutcastPage(run.reply);
    switch (page.state) {
        case ShoutcastPage::State::Unsupported:
            e.status = kOffline;
            e.serverType = page.version;
            run.publish([&](ServerRow& r) {
                r.cell(Column::Status) = "Unsupported SHOUTcast Server! (" + page.version + ")";
            });
            return false;
        case ShoutcastPage::State::Up:
            e.serverType = "SHOUTcast";
            e.listeners = page.listeners;
            e.maxListeners = page.maxListeners;
            e.bitrate = page.bitrate;
            e.description = page.description;
            e.currentSong = page.song;
            online(run, kbps(e.bitrate));
            return true;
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
            return true;
    }
    return true;
}

bool parseIcecast2(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconIcecast; });

    FetchRequest q = statusRequest(run, "/admin/stats.xml");
    q.sectionStart = "<source mount=\"/" + run.at.path + "\">";
    q.sectionEnd = "</source>";
    q.tags = {element("listeners"), element("artist"), element("title"), element("bitrate"),
              element("server_name")};
    FetchResults res;
    ProbeRun::Guarded g = loginFetch(run, q, res);
    if (run.stopped()) return true;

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
    return true;
}

bool parseSteamcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconSteamcast; });

    FetchRequest q = statusRequest(run, "/status.xml");
    q.sectionStart = "<mount>/" + run.at.path + "</mount>";
    q.sectionEnd = "</source>";
    q.tags = {element("nodes"), element("max_nodes"), element("meta_song"), element("bitrate"),
              element("name")};
    FetchResults res;
    int code = run.fetch(q, res);
    if (run.stopped()) return true;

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
    return true;
}

bool parseLive365(ProbeRun& run) {
    ServerEntry& e = run.entry;
    if (!run.pause(run.host.authPauseMs())) return true;
    run.publish([](ServerRow& r) { r.icon = kIconLive365; });

    const AddressParts web = webHostParts(run.host.live365Host());
    FetchResults res;
    auto request = [&](bool asking) {
        FetchRequest q;
        q.host = web.host;
        q.port = web.port;
        q.path = "/cgi-bin/bcinfo.cgi?membername=" + e.authUser + "&password=" + e.authPassword +
                 "&version=2";
        // The record's fields: listeners (3), capacity (4), bitrate (9) and on-air flag (2).
        q.tags = {tag(",", ",", 2), tag(",", ",", 3), tag(",", ",", 8),
                  asking ? tag("|", "|", 2) : tag(",", ",", 1), FetchTag{}};
        res = FetchResults{};
        return run.fetch(q, res);
    };
    ProbeRun::Guarded g = run.guarded(false, false, request);
    if (run.stopped()) return true;

    if (g.code != 0 || res[3] != "ON") {
        offline(run, kOffline);
        return true;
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
    int code = run.fetch(q, song);
    if (run.stopped()) return true;
    std::string songCell;
    if (code == 0) {
        e.currentSong = songText(song[1], song[0]);
        songCell = e.currentSong;
    } else {
        e.currentSong = "Current Song Not Available";
        songCell = "Current Song Not Found";
    }
    run.publish([&](ServerRow& r) { r.cell(Column::Song) = songCell; });
    return true;
}

}  // namespace zarnik
