/*
 * Holds the steps the per-kind parsers share: building status requests and tags, fetching with or
 * without credentials, and writing results into the entry and the row. online and offline are the
 * two ends each parser reaches. online first bounds the figures through boundReading, which
 * empties implausible values and records one error for them. loginFetch and fetchDocument wrap the
 * fetches. loginFetch turns a failed reply that is not a login refusal into kFailedReply, so
 * callers show it as a failed reply instead of asking for credentials.
 */
#include "probe/parse_common.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "model/text.h"
#include "model/totals.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

// Empties a figure whose leading digits pass `max`: no real server reads so. Unless `said` is
// already true, the last error says which figure and what it held. True when it emptied it.
bool unreadable(ServerEntry& e, Figure& value, std::int64_t max, const char* what, bool said) {
    // A figure at or below `max` is left alone.
    if (value.value() <= max) return false;
    if (!said) {
        const std::string sent = value.text();
        // At most 24 characters of what was sent are shown, with "..." marking a cut, and control
        // characters are blanked.
        std::string shown = sent.substr(0, 24);
        if (shown.size() < sent.size()) shown += "...";
        e.lastError = std::string("Unreadable ") + what + " (" + blankControls(shown) + ")";
    }
    value.clear();
    return true;
}

}  // namespace

FetchTag tag(std::string start, std::string end, int skip) {
    return FetchTag{std::move(start), std::move(end), skip};
}

FetchTag element(const std::string& name) {
    return tag("<" + name + ">", "</" + name + ">");
}

void offline(ProbeRun& run, const char* statusCell, const char* lastError) {
    run.entry.clearFields(F::kListeners, F::kCurrentSong);
    run.entry.status = kOffline;
    // Without a new error text, the previous lastError is kept.
    if (lastError) run.entry.lastError = lastError;
    run.publish([&](ServerRow& r) { r.cell(Column::Status) = statusCell; });
}

void failedReply(ProbeRun& run, const FetchStatus& status) {
    // An empty text reads "Invalid Reply"; a text of "Bad Gateway" gives the cell "Offline (Bad
    // Gateway)".
    const std::string what = status.text.empty() ? std::string("Invalid Reply") : status.text;
    offline(run, ("Offline (" + what + ")").c_str(), what.c_str());
}

bool refusedLogin(const FetchStatus& status) {
    return status.code == 401 || status.code == 403;
}

void boundReading(ServerEntry& e) {
    // Each earlier result is passed on, so every figure past its limit is emptied but only the
    // first one names itself in lastError.
    const bool count = unreadable(e, e.listeners, kMaxListenerCount, "listener count", false);
    const bool capacity =
        unreadable(e, e.maxListeners, kMaxListenerCount, "listener capacity", count);
    unreadable(e, e.bitrate, kMaxBitrateKbps, "bitrate", count || capacity);
}

std::int64_t peakRead(const Figure& peak) {
    const std::int64_t n = peak.value();
    // A peak past the listener limit counts as 0, so it cannot raise the stored peak.
    return n > kMaxListenerCount ? 0 : n;
}

void online(ProbeRun& run, std::string (*cellOf)(const std::string&)) {
    ServerEntry& e = run.entry;
    boundReading(e);
    e.status = kOnline;
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = e.description;
        r.cell(Column::Song) = e.currentSong;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners.text(), e.maxListeners.text());
        r.cell(Column::Bitrate) = cellOf(e.bitrate.text());
    });
}

FetchRequest statusRequest(const ProbeRun& run, std::string path) {
    FetchRequest q;
    q.host = run.at.host;
    q.port = run.at.port;
    q.path = std::move(path);
    q.tls = run.at.tls;
    // A CA file is set only for TLS requests.
    if (q.tls) q.caFile = run.host.tlsCaFile();
    return q;
}

bool hasCredentials(ProbeRun& run) {
    if (!run.atOwnOrigin()) return false;  // a redirect led elsewhere: they stay home
    // Either the entry's own password or the one saved under the row's _PASS key counts as a
    // credential.
    if (!run.entry.authPassword.empty()) return true;
    return !run.host.authListGet(run.authKey("_PASS"), "").empty();
}

Task<ProbeRun::Guarded> loginFetch(ProbeRun& run, const FetchRequest& request, FetchResults& res,
                                   FetchStatus& status) {
    const ProbeRun::Request fetch = [&](bool) -> Task<int> {
        FetchRequest q = request;
        q.user = run.entry.authUser;
        q.password = run.entry.authPassword;
        res = FetchResults{};
        status = FetchStatus{};
        int code = co_await run.fetch(q, res, &status);
        // Only a 401 or 403 stays kFetchNotOk and leads the guard to ask for credentials; other
        // failures become kFailedReply.
        if (code == kFetchNotOk && !refusedLogin(status)) code = kFailedReply;
        co_return code;
    };
    if (!run.atOwnOrigin()) {
        // A redirect led to another origin: the document is asked for as it is, once, and a
        // refusal stands without asking anyone for credentials meant for the row's own.
        ProbeRun::Guarded g;
        // When the pause reports false, the default Guarded is returned without any request.
        if (!co_await run.pause(run.host.authPauseMs())) co_return g;
        g.code = co_await fetch(false);
        co_return g;
    }
    co_return co_await run.guarded(true, true, fetch);
}

Task<std::optional<std::string>> fetchDocument(ProbeRun& run, const std::string& path,
                                               Deadline deadline, FetchStatus& status) {
    FetchRequest q = statusRequest(run, path);
    // No tags: only the whole body is wanted (the code is then 2 for any reply).
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    q.timeoutSeconds = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    q.until = deadline;
    q.cancel = &run.cancel;
    FetchResults res;
    status = FetchStatus{};
    const int code = co_await fetchTaggedAsync(run.loop, q, res, &status);
    // nullopt is returned for a network failure or when no HTTP status was read; otherwise the
    // whole body is returned whatever the status, so callers check status.code.
    if (code == kFetchNetwork || status.code == 0) co_return std::nullopt;
    co_return std::move(res[5]);
}

}  // namespace zarnik
