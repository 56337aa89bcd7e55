#include "probe/kind_parsers.h"

#include <algorithm>

#include "model/text.h"
#include "probe/parse_common.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

}  // namespace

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
            online(run, kbps);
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
    FetchStatus status;
    const ProbeRun::Request request = [&](bool) -> Task<int> {
        FetchRequest withLogin = q;
        withLogin.user = e.authUser;
        withLogin.password = e.authPassword;
        res = FetchResults{};
        status = FetchStatus{};
        co_return co_await run.fetch(withLogin, res, &status);
    };
    // The document is usually public: credentials are asked for only when it is refused.
    int code = co_await request(false);
    if (run.stopped()) co_return true;
    if (code == 3 && refusedLogin(status)) {
        // Credentials are the row's own origin's; after a redirect elsewhere a refusal stands.
        if (run.atOwnOrigin()) code = (co_await run.guarded(false, true, request)).code;
        if (run.stopped()) co_return true;
        if (code == 3 && refusedLogin(status)) {
            offline(run, kUnauthorized);
            co_return true;
        }
    }
    if (code == 3 && status.code >= 500) {
        failedReply(run, status);
        co_return true;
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
    e.maxListeners = stats.maxListeners.value() > 0
                         ? stats.maxListeners
                         : peakListeners(e.maxListeners, std::max(peakRead(stats.peakListeners),
                                                                  stats.listeners.value()));
    e.bitrate = stats.bitrate;
    e.description = stats.title;
    e.currentSong = stats.song;
    online(run, kbps);
    co_return true;
}

}  // namespace zarnik
