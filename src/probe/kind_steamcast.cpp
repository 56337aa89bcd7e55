/*
 * Reads a Steamcast server's /status.xml, using only the section that runs from the probed mount's
 * <mount> element to the next </source>. From that section it fills the listener count, capacity,
 * song, bitrate and name. A kFetchNotOk code shows the reply's failure through failedReply; any
 * other failure code shows the row as having no source.
 */
#include "probe/kind_parsers.h"

#include "probe/parse_common.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"

namespace zarnik {

Task<bool> parseSteamcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconSteamcast; });

    FetchRequest q = statusRequest(run, "/status.xml");
    q.sectionStart = "<mount>/" + run.at.path + "</mount>";
    q.sectionEnd = "</source>";
    q.tags = {element("nodes"), element("max_nodes"), element("meta_song"), element("bitrate"),
              element("name")};
    FetchResults res;
    FetchStatus status;
    int code = co_await run.fetch(q, res, &status);
    if (run.stopped()) co_return true;

    if (code == 0) {
        e.listeners = Figure::read(res[0]);
        e.maxListeners = Figure::read(res[1]);
        e.currentSong = xmlText(res[2]);
        e.bitrate = Figure::read(xmlText(res[3]));
        e.description = xmlText(res[4]);
        e.serverType = "Steamcast";
        online(run, bitrateCell);
    } else if (code == kFetchNotOk) {
        failedReply(run, status);
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

}  // namespace zarnik
