/*
 * Works out which kind of streaming server the probed address is by asking, in turn, for the
 * status document each kind publishes, and returns the first kind whose answer matches. findKind
 * builds the order and moves the row's learned kind to the front. It takes one deadline from the
 * run and passes it to every attempt, so all tries share the same time. answersAs checks one kind,
 * and realmNames lets a login refusal whose realm names the product count as a match. A JSON
 * document that Icecast answered is kept in run.icecastJson so the later public read need not
 * fetch it again.
 */
#include "probe/kind_detection.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/text.h"
#include "probe/http_reply.h"
#include "probe/icecast_json.h"
#include "probe/parse_common.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"

namespace zarnik {

namespace {

// True only for a 401 or 403 reply whose WWW-Authenticate value contains `word`, compared without
// regard to case; for example, "Zarnik" matches a realm of "ZARNIK server".
bool realmNames(const FetchStatus& status, std::string_view word) {
    // The blank line is appended so that headerValue sees a complete header block.
    std::string realm = headerValue(status.head + "\r\n\r\n", "WWW-Authenticate");
    std::string lowerWord(word);
    for (char& c : realm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerWord) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return refusedLogin(status) && contains(realm, lowerWord);
}

// Whether the probed server answers the documents of `kind` as that kind does.
Task<bool> answersAs(ProbeRun& run, FoundKind kind, Deadline deadline) {
    FetchStatus status;
    switch (kind) {
        // With an empty mount, only whether the text reads as an Icecast status document matters
        // here, not whether any mount is listed.
        case FoundKind::Icecast2: {
            const std::string json = "/status-json.xsl";
            std::optional<std::string> doc = co_await fetchDocument(run, json, deadline, status);
            if (doc && status.code == 200 && readIcecastStatusJson(*doc, "").document) {
                // The public read takes it from here.
                run.icecastJson = std::make_unique<std::string>(std::move(*doc));
                co_return true;
            }
            // The second request is not started once the run has stopped or the shared deadline
            // has passed.
            if (run.stopped() || deadlinePassed(deadline)) co_return false;
            // run.at.path carries no leading slash, so one is added to form the mount.
            const std::string xml = "/admin/publicstats?mount=/" + run.at.path;
            doc = co_await fetchDocument(run, xml, deadline, status);
            co_return doc&& status.code == 200 && contains(*doc, "<icestats");
        }
        case FoundKind::Shoutcast2: {
            const std::string path =
                "/stats?sid=" + std::to_string(shoutcastStreamId(run.serverCell));
            const std::optional<std::string> doc =
                co_await fetchDocument(run, path, deadline, status);
            // A 200 reply with the SHOUTCASTSERVER root counts, and so does a refusal whose realm
            // names shoutcast; either way a body must have come back.
            co_return doc && ((status.code == 200 && contains(*doc, "<SHOUTCASTSERVER>")) ||
                              realmNames(status, "shoutcast"));
        }
        case FoundKind::Peer: {
            const std::string path = "/znk.xml";
            const std::optional<std::string> doc =
                co_await fetchDocument(run, path, deadline, status);
            co_return doc && ((status.code == 200 && contains(*doc, "<zarnik>")) ||
                              realmNames(status, "Zarnik"));
        }
        // No request is made here: the page of the first reply is read, and either a running page
        // or a "down" notice identifies SHOUTcast 1.
        case FoundKind::Shoutcast:
            co_return readShoutcastPage(run.reply).state == ShoutcastPage::State::Up ||
                contains(run.reply, "Server is currently down");
        case FoundKind::None:
            break;
    }
    co_return false;
}

}  // namespace

// For example, a learned Peer gives the order Peer, Icecast2, Shoutcast2, Shoutcast.
Task<FoundKind> findKind(ProbeRun& run) {
    std::vector<FoundKind> order = {FoundKind::Icecast2, FoundKind::Shoutcast2, FoundKind::Peer,
                                    FoundKind::Shoutcast};
    const FoundKind learned = run.learnedKind;
    if (learned != FoundKind::None) {
        // The kind is erased before it is inserted at the front, so it is never tried twice.
        std::erase(order, learned);
        order.insert(order.begin(), learned);
    }
    const Deadline deadline = run.requestDeadline();
    for (FoundKind kind : order) {
        if (co_await answersAs(run, kind, deadline)) co_return kind;
        // After a failed attempt, a stopped run or a passed deadline ends the search with None.
        if (run.stopped() || deadlinePassed(deadline)) break;
    }
    co_return FoundKind::None;
}

}  // namespace zarnik
