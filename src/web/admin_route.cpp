/*
 * Serves the administration page and runs its commands. serveAdmin turns away unauthorized
 * requests, then reads the query as a command, a log view or a plain page view. A command is
 * refused while the admin password is a well-known one or when the request comes from another
 * site. Otherwise it is counted and run on the host, and the browser is sent back to /admin.cgi,
 * with a numbered refusal when there is one. adminPage builds the page from one snapshot of the
 * host and writes its server rows piece by piece as the socket takes them.
 */
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "web/admin_page.h"
#include "web/page_chrome.h"
#include "web/routes.h"
#include "web/web_admin_server.h"
#include "web/web_password.h"

namespace zarnik {

namespace {

constexpr const char* kTitle = "Admin - Zarnik";

// List changes are shown by the next snapshot, which the station takes once a second.
constexpr std::chrono::milliseconds kSettle(1000);

// Builds a whole reply: the content wrapped in the normal page, a head whose length is the body's
// size, and a Location line only when `location` is given. The 302 replies use that line and pass
// empty content.
std::string adminReply(const RouteContext& ctx, const std::string& status,
                       const std::string& content, const std::string& location = {}) {
    const std::string body = normalPage(kTitle, content);
    HeadFields f;
    f.status = status;
    f.keepAlive = ctx.keepAlive;
    if (!location.empty()) f.extra1 = "Location: " + location + "\r\n";
    return replyHead(HeadTemplate::A, f, body.size()) + body;
}

// Picks the counter a command adds to. Setting shares the Admin counter, and the return after the
// switch covers a kind value outside the listed ones.
WebCounter counterOf(WebCommand::Kind kind) {
    switch (kind) {
        case WebCommand::Kind::StartStop:
            return WebCounter::StartStops;
        case WebCommand::Kind::Default:
            return WebCounter::Defaults;
        case WebCommand::Kind::Delete:
            return WebCounter::Deletes;
        case WebCommand::Kind::Edit:
            return WebCounter::Edits;
        case WebCommand::Kind::Add:
            return WebCounter::Adds;
        case WebCommand::Kind::Setting:
            return WebCounter::Admin;
    }
    return WebCounter::Admin;
}

// Both strings go into the markup as they are, with no escaping; the calls here pass fixed text.
std::string notice(const char* heading, const char* text) {
    return std::string(
               "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
               "align=center class=servcell><b>") +
           heading + "</b><br>" + text + "<br><br></td></tr></table>";
}

// The administration page, headed by `refusal` when it is not empty. Its rows are made while
// they are sent: at thousands of servers the page runs to megabytes, which are never held whole.
void adminPage(const RouteContext& ctx, std::string_view refusal, Reply& reply) {
    // One snapshot serves the whole page, so the size worked out below and the rows sent later
    // come from the same lists.
    const SnapshotPtr snap = ctx.host.snapshot();
    std::string start = normalPageStart(kTitle);
    if (webPasswordIsWellKnown(ctx.settings.adminPassword)) start += setPasswordFirstContent();
    start += adminPageTop(snap->logging, snap->currentLogPath, refusal);
    std::string tail = adminSettingsContent(ctx.host.stationSettings()) + normalPageEnd();
    // The length goes into the head before any row is made. adminRowsSize counts the rows' bytes
    // from the same snapshot, so the rows sent later must add up to exactly that.
    const std::size_t length = start.size() + ctx.server.adminRowsSize(snap) + tail.size();
    auto rows = std::make_shared<AdminRows>(snap->servers, snap->sums, snap->defaultServer,
                                            std::move(tail));
    HeadFields f;
    f.keepAlive = ctx.keepAlive;
    reply.bytes = replyHead(HeadTemplate::A, f, length);
    reply.bytes += start;
    // A page that fits in one send piece is finished here: next is given no limit and writes every
    // row and the tail into the reply at once.
    if (length <= SocketServer::kSendPiece) {
        rows->next(reply.bytes, SIZE_MAX);
        return;
    }
    // The snapshot is held with the rows, which read it.
    reply.more = [snap, rows](std::string& out, std::size_t max) {
        // Each call adds up to `max` bytes; a true from next means rows and tail are all out,
        // which ends the body.
        return rows->next(out, max) ? BodyStatus::End : BodyStatus::More;
    };
}

}  // namespace

bool serveAdmin(const RouteContext& ctx, Reply& reply) {
    // An unauthorized request gets the server's own reply, and its query is never read.
    if (!ctx.authorized) {
        reply.bytes = ctx.server.unauthorizedReply(kTitle, ctx.keepAlive);
        return true;
    }
    const AdminQuery q = parseAdminQuery(ctx.request.query);
    WebCounters& counters = ctx.server.counters();

    if (q.kind == AdminQuery::Kind::Command) {
        // Commands wait until the admin password has been changed from a well-known one; the page
        // view still works and is headed by the same request to set one.
        if (webPasswordIsWellKnown(ctx.settings.adminPassword)) {
            reply.bytes = adminReply(ctx, "403 Forbidden", setPasswordFirstContent());
            return true;
        }
        // Checked before anything is counted or run, so a refused cross-site request leaves the
        // counters as they were.
        if (isCrossSiteRequest(ctx.raw)) {
            reply.bytes =
                adminReply(ctx, "403 Forbidden",
                           notice("This command came from another web site and was refused.",
                                  "Nothing was changed. Use the links and forms of <a "
                                  "href=\"/admin.cgi\">this station's administration page</a>."));
            return true;
        }
        counters.add(counterOf(q.command.kind));
        std::string refusal;
        // A false from runCommand means the host is closing and took no command; `refusal` is read
        // only when it returns true.
        if (!ctx.host.runCommand(q.command, refusal)) {
            reply.bytes =
                adminReply(ctx, "503 Service Unavailable",
                           notice("The station is closing.", "The command was not carried out."));
            return true;
        }
        if (!refusal.empty()) {
            // Said on the page the browser is sent back to; a reason the page cannot name by
            // number is shown at once instead.
            const int known = refusalIndex(refusal);
            // Example: a refusal that refusalIndex finds at 2 sends the browser to
            // /admin.cgi?refused=2, and the page view below turns that number back into text
            // through refusalText.
            if (known >= 0) {
                reply.bytes =
                    adminReply(ctx, "302 Moved", "", "/admin.cgi?refused=" + std::to_string(known));
            } else {
                adminPage(ctx, refusal, reply);
            }
            return true;
        }
        // A setting is in place when the command returns; list changes show a moment later.
        if (q.command.kind != WebCommand::Kind::StartStop &&
            q.command.kind != WebCommand::Kind::Setting)
            std::this_thread::sleep_for(kSettle);
        // Redirecting after the command means reloading the page that follows does not run the
        // command again.
        reply.bytes = adminReply(ctx, "302 Moved", "", "/admin.cgi");
        return true;
    }

    if (q.kind == AdminQuery::Kind::ViewLog) {
        counters.add(WebCounter::ViewLog);
        reply.bytes =
            adminReply(ctx, "200 OK", logViewContent(ctx.host.snapshot()->currentLogPath));
        return true;
    }

    // A plain view, or the end of a redirect. A `refused` number that refusalText does not know
    // gives a page with no refusal heading.
    counters.add(WebCounter::Admin);
    const char* refused = refusalText(q.refusal);
    adminPage(ctx, refused ? refused : "", reply);
    return true;
}

}  // namespace zarnik
