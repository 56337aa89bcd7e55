#include "probe/kind_parsers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "probe/http_reply.h"
#include "probe/icecast_json.h"
#include "probe/parse_common.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"

namespace zarnik {

namespace {

// What the public status documents of Icecast say about the probed mount.
struct PublicStatus {
    IcecastSource source;   // found: a document lists the mount
    bool answered = false;  // a public document was read (the server publishes its status)
    FetchStatus failure;    // a server error or a proxy's failure met on the way (5xx)
};

Task<PublicStatus> readIcecastPublic(ProbeRun& run) {
    PublicStatus p;
    const std::string mount = "/" + run.at.path;
    const Deadline deadline = run.requestDeadline();
    std::optional<std::string> json;
    if (run.icecastJson) json = std::move(*run.icecastJson);
    run.icecastJson.reset();
    FetchStatus status;
    if (!json) {
        const std::string path = "/status-json.xsl";
        json = co_await fetchDocument(run, path, deadline, status);
        if (run.stopped()) co_return p;
        if (status.code != 200) json.reset();
        if (status.code >= 500) p.failure = status;
    }
    if (json) {
        p.source = readIcecastStatusJson(*json, mount);
        p.answered = p.source.document;
        if (p.source.found) co_return p;
    }
    // Icecast 2.5 gives the public figures of one mount in the shape of its statistics.
    const std::string path = "/admin/publicstats?mount=" + mount;
    const std::optional<std::string> xml = co_await fetchDocument(run, path, deadline, status);
    if (run.stopped()) co_return p;
    if (xml && status.code == 200) {
        IcecastSource source = readIcecastStatsXml(*xml, mount);
        p.answered = p.answered || source.document;
        if (source.found) p.source = std::move(source);
    } else if (status.code >= 500) {
        p.failure = status;
    }
    co_return p;
}

}  // namespace

Task<bool> parseIcecast2(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconIcecast; });

    // Without credentials the mount's public status is read first: listeners, name, song,
    // bitrate and peak are there for anyone, the capacity is not.
    if (!hasCredentials(run)) {
        PublicStatus pub = co_await readIcecastPublic(run);
        if (run.stopped()) co_return true;
        if (pub.source.found) {
            const IcecastSource& s = pub.source;
            e.listeners = s.listeners;
            e.maxListeners =
                peakListeners(e.maxListeners, std::max(peakRead(s.peak), s.listeners.value()));
            if (e.maxListeners.value() < 1) e.maxListeners = Figure::of(1);
            e.currentSong = songText(s.artist, s.title);
            e.description = s.name;
            e.bitrate = s.bitrate;
            e.serverType = "Icecast2";
            online(run, bitrateCell);
            co_return true;
        }
        if (pub.failure.code != 0 && !pub.answered) {
            failedReply(run, pub.failure);
            co_return true;
        }
        // The server publishes its status, does not list the mount and does not serve it
        // either: nothing is connected there, and no password would change that.
        if (pub.answered && httpStatusCode(run.reply) == 404) {
            offline(run, kNoSourceCell, kNoSource);
            co_return true;
        }
    }

    FetchRequest q = statusRequest(run, "/admin/stats.xml");
    q.sectionStart = "<source mount=\"/" + run.at.path + "\">";
    q.sectionEnd = "</source>";
    q.tags = {element("listeners"), element("artist"), element("title"), element("bitrate"),
              element("server_name")};
    FetchResults res;
    FetchStatus status;
    ProbeRun::Guarded g = co_await loginFetch(run, q, res, status);
    if (run.stopped()) co_return true;

    if (g.code == 0) {
        e.listeners = Figure::read(xmlText(res[0]));
        e.maxListeners = peakListeners(e.maxListeners, e.listeners.value());
        if (e.maxListeners.value() < 1) e.maxListeners = Figure::of(1);
        e.currentSong = songText(xmlText(res[1]), xmlText(res[2]));
        e.description = xmlText(res[4]);
        e.bitrate = Figure::read(xmlText(res[3]));
        e.serverType = "Icecast2";
        online(run, bitrateCell);
    } else if (g.code == 3) {
        offline(run, kUnauthorized);
    } else if (g.code == kFailedReply) {
        failedReply(run, status);
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

}  // namespace zarnik
