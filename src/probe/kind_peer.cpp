#include "probe/kind_parsers.h"

#include "probe/parse_common.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"

namespace zarnik {

Task<bool> parsePeer(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconPeer; });

    FetchRequest q = statusRequest(run, "/znk.xml");
    q.tags = {element("total_listeners"), element("default_song"), element("description"),
              element("bitrate"), FetchTag{}};
    FetchResults res;
    FetchStatus status;
    int code = kFetchNotOk;
    if (!hasCredentials(run)) {
        // Without credentials the document is asked for as it is: the operator is asked only
        // when the peer refuses, never for a proxy's failure or a document open to all.
        code = co_await run.fetch(q, res, &status);
        if (run.stopped()) co_return true;
        if (code == kFetchNotOk && !refusedLogin(status)) code = kFailedReply;
    }
    if (code == kFetchNotOk) {
        code = (co_await loginFetch(run, q, res, status)).code;
        if (run.stopped()) co_return true;
    }

    if (code == 0) {
        // The peer's document escapes its texts; they are stored as the peer holds them.
        e.listeners = Figure::read(xmlText(res[0]));
        e.maxListeners = peakListeners(e.maxListeners, e.listeners.value());
        e.currentSong = xmlText(res[1]);
        e.description = xmlText(res[2]);
        e.bitrate = Figure::read(xmlText(res[3]));
        online(run, asIs);
    } else if (code == kFailedReply) {
        failedReply(run, status);
    } else {
        offline(run, code == 3 ? kUnauthorized : kOffline);
    }
    co_return true;
}

}  // namespace zarnik
