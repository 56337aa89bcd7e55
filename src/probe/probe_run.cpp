#include "probe/probe_run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "model/text.h"

namespace zarnik {

namespace {

constexpr const char* kChecking = "Checking...";

}  // namespace

ProbeRun::ProbeRun(ProbeLoop& l, ProbeHost& h, RowHandle row, CancelToken& c)
    : loop(l), host(h), cancel(c), row_(std::move(row)) {}

bool ProbeRun::begin() {
    {
        std::lock_guard lock(row_->listGuard);
        if (cancel.cancelled()) return false;
        generation_ = row_->generation;
        entry = row_->entry;
        published_ = entry;
        learnedKind = foundKindFromName(row_->learnedKind);
        serverCell = row_->cell(Column::Server);
    }
    home_ = splitAddress(serverCell);
    entry.probeState = "CHECK";
    entry.status = kChecking;
    entry.address = serverCell;
    return publish([](ServerRow& r) { r.cell(Column::Status) = kChecking; });
}

bool ProbeRun::stopped() const {
    if (cancel.cancelled()) return true;
    std::lock_guard lock(row_->listGuard);
    return row_->generation != generation_;
}

bool ProbeRun::publish(const std::function<void(ServerRow&)>& cells) {
    {
        std::lock_guard lock(row_->listGuard);
        if (cancel.cancelled() || row_->generation != generation_) return false;
        row_->entry.takeChanges(entry, published_);
        published_ = entry;
        if (const std::string_view kind = foundKindName(learnedKind); row_->learnedKind != kind) {
            row_->learnedKind = kind;
        }
        if (cells) cells(*row_);
    }
    host.rowUpdated(row_);
    return true;
}

Deadline ProbeRun::requestDeadline() const {
    return std::min(deadlineIn(std::max(1, host.touchInterval())), host.checkEnds());
}

Task<int> ProbeRun::fetch(FetchRequest& request, FetchResults& results, FetchStatus* status) {
    request.timeoutSeconds = std::max(1, host.touchInterval());
    request.until = host.checkEnds();
    request.cancel = &cancel;
    if (!sameOrigin(AddressParts{request.host, request.port, {}, request.tls}, home_)) {
        request.user.clear();
        request.password.clear();
    }
    co_return co_await fetchTaggedAsync(loop, request, results, status);
}

Task<bool> ProbeRun::pause(int ms) {
    // At most half the time left in the check, so that the request after the pause still fits
    // before the next start (an authorised peer read at a one-second interval).
    const auto now = std::chrono::steady_clock::now();
    const auto wanted = std::chrono::milliseconds(std::max(0, ms));
    const Deadline until =
        now + std::min<std::chrono::steady_clock::duration>(wanted, (host.checkEnds() - now) / 2);
    co_return co_await loop.sleepUntil(until, &cancel);
}

Task<ProbeRun::Guarded> ProbeRun::guarded(bool pauseFirst, bool loginRules,
                                          const Request& request) {
    Guarded g;
    // A refusal sets the credentials back to these: what AuthList gave (each read with the
    // current value as default), or the current values when nothing had to be read.
    std::string readUser = entry.authUser;
    std::string readPassword = entry.authPassword;
    // Credentials are there when a password is: a user name may be empty, as the web user of
    // a Zarnik instance is unless its operator set one.
    if (entry.authPassword.empty()) {
        readUser = host.authListGet(authKey("_USER"), entry.authUser);
        readPassword = host.authListGet(authKey("_PASS"), entry.authPassword);
        if (!readPassword.empty()) {
            entry.authUser = readUser;
            entry.authPassword = readPassword;
        }
    }
    auto refused = [&] {
        if (loginRules) {
            entry.authUser = readUser;
            entry.authPassword = readPassword;
        }
    };

    int lastCode = 0;
    while (entry.authPassword.empty() || lastCode == 3) {
        if (stopped()) co_return g;
        ProbeHost* asked = &host;
        std::function<std::optional<Credentials>()> ask = [asked, row = row_, cell = serverCell] {
            return asked->askCredentials(row, cell);
        };
        auto answered = loop.call<std::optional<Credentials>>(loop.asks(), std::move(ask), &cancel);
        std::optional<std::optional<Credentials>> answer = co_await answered;
        if (stopped() || !answer) co_return g;
        const std::optional<Credentials>& given = *answer;
        if (!given) {
            // Nobody can answer: end as a refused login rather than asking forever.
            refused();
            g.code = 3;
            co_return g;
        }
        entry.authUser = given->user;
        entry.authPassword = given->password;
        g.save = given->save;
        lastCode = co_await request(true);
        if (stopped()) co_return g;
    }

    if (pauseFirst && !co_await pause(host.authPauseMs())) co_return g;
    int code = co_await request(false);
    if (stopped()) co_return g;
    g.code = code;
    if (loginRules && code == 0 && g.save) {
        host.authListSet(authKey("_USER"), entry.authUser);
        host.authListSet(authKey("_PASS"), entry.authPassword);
    }
    if (loginRules && code == 3) refused();
    co_return g;
}

void ProbeRun::finish(bool full) {
    if (full && !stopped()) {
        host.probeSong(row_, entry.currentSong);
        const std::string body = extractBetween(reply, "\r\n\r\n", "", 0);
        publish([&](ServerRow& r) {
            if (r.cell(Column::Status) != kChecking) return;
            r.cell(Column::Status) =
                "No Data Found! Data Retained(" + replaceAll(body, "\r\n", " | ") + ")";
            entry.status = published_.status = r.entry.status = kOffline;
        });
    }
    entry.probeState.clear();
    if (publish()) return;

    // The operator re-addressed the row while it was probed: none of this probe's results
    // belong to it, but its "CHECK" must not hold the check cycle.
    std::lock_guard lock(row_->listGuard);
    if (!cancel.cancelled() && row_->entry.probeState == "CHECK") row_->entry.probeState.clear();
}

}  // namespace zarnik
