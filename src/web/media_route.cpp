/*
 * Answers requests under "/media" from the configured media folder. serveMedia resolves the
 * folder, turns the path into a checked relative one and opens it. A file goes to serveFile. A
 * folder, or a missing "playdir.pls" inside one, gets a redirect to its slash form, a listing page
 * or a folder playlist. serveFile answers playlist and browser requests with small bodies and
 * applies a byte range and stream limits. It then hands the rest of the file to the connection
 * through a FileBody.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "web/codecs.h"
#include "web/media_files.h"
#include "web/media_pages.h"
#include "web/media_paths.h"
#include "web/page_chrome.h"
#include "web/routes.h"
#include "web/web_admin_server.h"

namespace zarnik {

namespace {

constexpr const char* kPlaylistType = "audio/x-scpls";

// The rest of one file from an offset, read from disk a piece at a time as the connection
// takes it, so that a file never sits in memory whole.
struct FileBody {
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;

    // Appends at most `max` bytes to `out` using pread at its own offset, so the descriptor's file
    // position is never used. It returns End once all the promised bytes are sent, and Failed on a
    // read error or an early end of file.
    BodyStatus next(std::string& out, std::size_t max) {
        if (left == 0) return BodyStatus::End;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, left));
        const std::size_t had = out.size();
        out.resize(had + want);
        ssize_t n;
        do {
            n = ::pread(fd.get(), out.data() + had, want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The file shrank under us: the length already promised cannot be kept.
            out.resize(had);
            return BodyStatus::Failed;
        }
        out.resize(had + static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        return left == 0 ? BodyStatus::End : BodyStatus::More;
    }
};

std::string resolvedRoot(const std::string& configured) {
    char* real = ::realpath(configured.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    ::free(real);
    return out;
}

std::string lastSegment(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The host a playlist addresses: the request's Host, with this server's port when it names none.
std::string hostWithPort(const RouteContext& ctx) {
    std::string host = ctx.request.host;
    // A Host that holds any colon is kept as it is; otherwise "myhost" with bound port 8000
    // becomes "myhost:8000".
    if (host.find(':') == std::string::npos) host += ":" + std::to_string(ctx.server.boundPort());
    return host;
}

constexpr int kStreamsPerAddress = 4;

void serveFile(const RouteContext& ctx, MediaTarget& file, const std::string& relative,
               Reply& reply) {
    // The type comes from the request path, so "Song.pls?type=mp3", though it opened Song.mp3, is
    // answered with a playlist pointing at Song.mp3.
    const char* type = contentTypeFor(ctx.request.path);
    HeadFields f;
    f.keepAlive = ctx.keepAlive;
    if (std::strcmp(type, kPlaylistType) == 0) {
        const std::string body = filePlaylist(ctx.request.host, relative);
        f.contentType = kPlaylistType;
        reply.bytes = replyHead(HeadTemplate::F, f, body.size()) + body;
        return;
    }
    // This comes after the playlist case, so a browser can still fetch the playlist but not the
    // audio itself.
    if (isBrowserAgent(ctx.request.userAgent)) {
        const std::string body = forbiddenMediaPage();
        f.status = "403 Forbidden";
        reply.bytes = replyHead(HeadTemplate::F, f, body.size()) + body;
        return;
    }
    const std::string name = lastSegment(relative);
    f.contentType = type;
    // A name shorter than four characters gives an empty icy-name; otherwise its last four
    // characters are dropped as its ending.
    f.extra1 =
        "icy-name: " + singleLine(name.substr(0, name.size() < 4 ? 0 : name.size() - 4)) + "\r\n";
    const RangePlan plan = planRange(parseByteRange(ctx.raw), file.size);
    const std::string size = std::to_string(file.size);
    switch (plan.kind) {
        case RangePlan::Kind::Whole:
            break;
        case RangePlan::Kind::Partial:
            f.status = "206 Partial Content";
            f.extra1 += "Content-Range: bytes " + std::to_string(plan.start) + "-" +
                        std::to_string(plan.start + plan.length - 1) + "/" + size + "\r\n";
            break;
        case RangePlan::Kind::Unsatisfiable:
            f.status = "416 Requested Range Not Satisfiable";
            f.contentType = "text/html";
            f.extra1 += "Content-Range: bytes */" + size + "\r\n";
            reply.bytes = replyHead(HeadTemplate::F, f, 0);
            return;
    }
    // Empty bodies and authorized requests skip the limits. Otherwise both the overall stream
    // count and the count for this address bound new file streams.
    if (plan.length > 0 && !ctx.authorized &&
        (ctx.server.stats().streams >= ctx.settings.maxUsers ||
         ctx.server.streamsFrom(SocketServer::requestAddress()) >= kStreamsPerAddress)) {
        // Files have a bound of their own, and one address may hold only a few of them: readers
        // that hold files open keep no page from anyone, nor every file place.
        ctx.keepAlive = false;
        reply.bytes = ctx.server.fullReply();
        return;
    }
    reply.bytes = replyHead(HeadTemplate::F, f, plan.length);
    if (plan.length == 0) return;
    ::posix_fadvise(file.fd.get(), static_cast<off_t>(plan.start), 0, POSIX_FADV_SEQUENTIAL);
    // Shared so that copies of the lambda all read and advance one offset. The descriptor moves
    // out of the target, which then no longer closes it.
    auto body = std::make_shared<FileBody>();
    body->fd = std::move(file.fd);
    body->offset = plan.start;
    body->left = plan.length;
    reply.more = [body](std::string& out, std::size_t max) { return body->next(out, max); };
}

}  // namespace

bool serveMedia(const RouteContext& ctx, Reply& reply) {
    WebAdminServer& server = ctx.server;
    const std::string configured = server.mediaRoot();
    if (configured.empty()) return false;
    server.counters().add(WebCounter::Media);
    auto notFound = [&] {
        server.counters().add(WebCounter::NotFound);
        reply.bytes = notFoundReply(ctx.keepAlive);
        return true;
    };

    // The folder is resolved on each request, so a change in where its links lead applies at once.
    // A folder that no longer resolves answers 404.
    const std::string root = resolvedRoot(configured);
    std::optional<std::string> relative = mediaRelativePath(ctx.request.path);
    if (root.empty() || !relative) return notFound();
    // Only playlist requests have their ".pls" ending replaced by the query's type, and the new
    // path is checked like any other.
    if (std::strcmp(contentTypeFor(ctx.request.path), kPlaylistType) == 0)
        relative = typedPlaylistTarget(*relative, ctx.request.query);
    if (!staysInside(*relative)) return notFound();

    MediaTarget target = openMediaTarget(root, *relative);
    if (target.kind == MediaTarget::Kind::File) {
        serveFile(ctx, target, *relative, reply);
        return true;
    }

    // A folder: its listing, or with "playdir.pls" its playlist.
    const bool playlist =
        target.kind == MediaTarget::Kind::Missing && lastSegment(*relative) == "playdir.pls";
    std::string folder = *relative;
    if (playlist) {
        // Cuts the name and keeps the trailing slash: "/rock/playdir.pls" gives "/rock/".
        folder.resize(folder.size() - std::strlen("playdir.pls"));
        target = openMediaTarget(root, folder);
    }
    if (target.kind != MediaTarget::Kind::Folder &&
        target.kind != MediaTarget::Kind::UnreadableFolder)
        return notFound();
    HeadFields f;
    f.keepAlive = ctx.keepAlive;
    // Without a trailing slash, the listing's relative links would resolve one level up, so
    // "/media/rock" is sent to "/media/rock/". "/media" itself gives an empty folder and the same
    // redirect.
    if (folder.empty() || folder.back() != '/') {
        f.status = "302 Moved Perminantly";
        f.extra1 = "Location: " + urlEncode(ctx.request.path) + "/\r\n";
        reply.bytes = replyHead(HeadTemplate::G, f, 0);
        return true;
    }
    // An unreadable folder gets an empty listing here, since listMediaFolder takes only Folder
    // targets.
    const std::vector<MediaEntry> entries = listMediaFolder(target, root);
    std::string body;
    if (playlist) {
        f.contentType = kPlaylistType;
        body = folderPlaylist(hostWithPort(ctx), folder, entries);
    } else {
        body = mediaListingPage(folder, entries);
    }
    reply.bytes = replyHead(HeadTemplate::G, f, body.size()) + body;
    return true;
}

}  // namespace zarnik
