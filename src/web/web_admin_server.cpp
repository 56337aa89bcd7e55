#include "web/web_admin_server.h"

#include <ctime>

#include "model/text.h"
#include "web/metrics_page.h"
#include "web/page_chrome.h"
#include "web/routes.h"
#include "web/status_pages.h"
#include "web/xml_document.h"

namespace zarnik {

namespace {

const std::vector<ServerEntry>& serversOf(const WebSnapshot& snap) {
    static const std::vector<ServerEntry> none;
    return snap.servers ? *snap.servers : none;
}

}  // namespace

// Parts that change only with the snapshot, built once per snapshot instead of per request.
struct WebAdminServer::PageCache {
    std::mutex mutex;
    const void* indexKey = nullptr;
    int indexDefault = -1;
    std::shared_ptr<const SharedBody> index;
    const void* xmlKey = nullptr;
    std::shared_ptr<const SharedBody> xmlFormatted;
    std::shared_ptr<const SharedBody> xmlCompact;
    // Holds the snapshot the keys point into, so that a key is never a reused address.
    std::shared_ptr<const std::vector<ServerEntry>> indexPin, xmlPin;
};

WebAdminServer::WebAdminServer(WebHost& host)
    : host_(host), cache_(std::make_unique<PageCache>()) {}

WebAdminServer::~WebAdminServer() {
    shutdown();
}

bool WebAdminServer::start(const std::string& mediaRoot, const std::string& defaultPage, int port,
                           int clientTimeoutMs) {
    {
        std::lock_guard lock(pathsMutex_);
        // A folder always ends in its separator; no folder stays empty (not the root).
        mediaRoot_ = mediaRoot;
        if (!mediaRoot_.empty() && mediaRoot_.back() != '/') mediaRoot_ += '/';
        defaultPage_ = defaultPage.empty() ? "/index.html" : defaultPage;
    }
    return SocketServer::start(port, clientTimeoutMs);
}

std::string WebAdminServer::mediaRoot() const {
    std::lock_guard lock(pathsMutex_);
    return mediaRoot_;
}

std::string WebAdminServer::defaultPage() const {
    std::lock_guard lock(pathsMutex_);
    return defaultPage_;
}

bool WebAdminServer::isRequestComplete(const std::string& request) {
    return frameRequest(request, kBodyCap).kind == RequestFrame::Kind::Complete;
}

SocketServer::Framing WebAdminServer::frame(const std::string& input) {
    const RequestFrame r = frameRequest(input, kBodyCap);
    Framing f;
    switch (r.kind) {
        case RequestFrame::Kind::Incomplete:
            break;
        case RequestFrame::Kind::Complete:
            f.kind = Framing::Kind::Complete;
            f.headLength = r.headLength;
            f.bodyLength = r.bodyLength;
            break;
        case RequestFrame::Kind::Malformed:
            f.kind = Framing::Kind::Malformed;
            logUnauthenticated(
                r.hasBlank ? "Malformed request line" : "No 'space' found in Request String #2",
                "ParseRequest", 0);
            break;
        case RequestFrame::Kind::TooLarge:
            f.kind = Framing::Kind::TooLarge;
            break;
    }
    return f;
}

std::string WebAdminServer::malformedReply() {
    const std::string body = errorPage(
        "Bad Request - Zarnik",
        "<table align=center><tr><th>400 Bad Request</th></tr><tr><td align=center "
        "class=servcell><b>The request could not be understood.</b><br><br></td></tr></table>");
    HeadFields f;
    f.status = "400 Bad Request";
    return replyHead(HeadTemplate::E, f, body.size()) + body;
}

int WebAdminServer::reservedDescriptors() {
    // Each row's check may hold a connection and a name look-up at once.
    const WebSnapshot snap = host_.snapshot();
    const int rows = snap.servers ? static_cast<int>(snap.servers->size()) : 0;
    return kBaseReserve + 2 * rows;
}

bool WebAdminServer::checkPassword(const HttpRequest& req, const WebSettings& settings) {
    if (req.credentials.empty()) return false;
    const std::string& address = requestAddress();
    const long long now = LoginGuard::nowMs();
    // While an address waits its passwords are not even looked at.
    if (!guard_.mayTry(address, now)) return false;
    if (isAuthorized(req, settings)) {
        guard_.succeeded(address);
        return true;
    }
    guard_.failed(address, now);
    // One line per wrong password, for the operator and for tools like fail2ban.
    std::string path = blankControls(req.path.substr(0, 200));
    log("Wrong password from " + (address.empty() ? std::string("-") : address) + " for " + path,
        "Authorization", 401);
    return false;
}

bool WebAdminServer::isQuick(const std::string& request) {
    // The pages built from the snapshot never wait on the station; everything else (the
    // administration commands, files) goes to a worker.
    if (request.compare(0, 4, "GET ") != 0) return false;
    const std::size_t end = request.find_first_of(" ?\r\n", 4);
    if (end == std::string::npos) return false;
    const std::string_view path(request.data() + 4, end - 4);
    return path == "/" || path == "/index.html" || path == "/znk.xml" || path == "/listen.pls" ||
           path == "/playlist.html" || path == "/about.html" || path == "/request.html";
}

std::string WebAdminServer::oversizedReply() {
    const std::string body = errorPage(
        "Request Too Large - Zarnik",
        "<table align=center><tr><th>413 Request Too Large</th></tr><tr><td align=center "
        "class=servcell><b>The request is larger than this server accepts.</b><br><br></td></"
        "tr></table>");
    HeadFields f;
    f.status = "413 Request Entity Too Large";
    return replyHead(HeadTemplate::E, f, body.size()) + body;
}

bool WebAdminServer::isAuthorized(const HttpRequest& request, const WebSettings& settings) {
    if (request.credentials.empty()) return false;
    const auto decoded = base64Decode(request.credentials);
    return decoded && *decoded == settings.adminUser + ":" + settings.adminPassword;
}

std::string WebAdminServer::unauthorizedReply(const std::string& title, bool keepAlive) {
    counters_.add(WebCounter::Login);
    const std::string body =
        normalPage(title,
                   "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
                   "align=center class=servcell>Authorization Required!<br></td></tr></table>");
    HeadFields f;
    f.status = "401 Authorization Required";
    f.keepAlive = keepAlive;
    f.extra2 = kAuthenticateHeader;
    return replyHead(HeadTemplate::A, f, body.size()) + body;
}

std::string WebAdminServer::fullReply() {
    counters_.add(WebCounter::Full);
    const std::string body =
        normalPage("Service Full - Zarnik",
                   "<table align=center><tr><th>Zarnik Administration</th></tr><tr><td "
                   "align=center class=servcell>Service Full!<br></td></tr></table>");
    HeadFields f;
    f.status = "503 Server Full";
    f.keepAlive = false;
    return replyHead(HeadTemplate::A, f, body.size()) + body;
}

Reply WebAdminServer::respond(const std::string& request, bool& keepAlive) {
    Reply reply;
    handleRequest(request, reply, keepAlive);
    return reply;
}

int WebAdminServer::handleRequest(const std::string& head, Reply& reply, bool& keepAlive) {
    // Lines ended by LF alone are read as if they ended in CR LF.
    const std::string request = crlfHead(head);
    const HttpRequest req = parseRequest(request, defaultPage());
    if (!req.hasBlank)
        logUnauthenticated("No 'space' found in Request String #2", "ParseRequest", 0);
    // Set by a request that asks for it; a later one that does not ask leaves it set.
    if (req.keepAlive) keepAlive = true;
    const WebSettings settings = host_.settings();
    const bool authorized = checkPassword(req, settings);
    const int clients = stats().clientCount;

    if (!authorized && settings.authorizeAll) {
        reply.bytes = unauthorizedReply("Authorization Required - Zarnik", keepAlive);
        return 1;
    }
    // The operator is answered whenever the machine can.
    if (clients > settings.maxUsers && !authorized) {
        keepAlive = false;
        reply.bytes = fullReply();
        return 1;
    }

    const std::string& path = req.path;
    const char* type = contentTypeFor(path);
    auto page = [&](HeadTemplate t, const std::string& body, const char* contentType) {
        HeadFields f;
        f.contentType = contentType;
        f.keepAlive = keepAlive;
        reply.bytes = replyHead(t, f, body.size()) + body;
    };
    RouteContext ctx{*this, host_, request, req, settings, authorized, keepAlive};

    if (path == "/index.html") {
        counters_.add(WebCounter::Index);
        serveIndex(host_.snapshot(), settings, keepAlive, reply);
        return 1;
    }
    if (path == "/playlist.html") {
        counters_.add(WebCounter::Playlist);
        const WebSnapshot snap = host_.snapshot();
        page(HeadTemplate::C,
             normalPage("Current Song - Zarnik",
                        playlistContent(serversOf(snap), snap.snapshotDefault, host_.history())),
             type);
        return 1;
    }
    if (path == "/listen.pls") {
        counters_.add(WebCounter::Listen);
        page(HeadTemplate::C, listenPlaylist(serversOf(host_.snapshot()), req.query), type);
        return 1;
    }
    if (path == "/admin.cgi") {
        if (serveAdmin(ctx, reply)) return 1;
    } else if (path == "/znk.xml") {
        serveXml(host_.snapshot(), req, keepAlive, authorized, reply);
        return 1;
    } else if (path == "/metrics") {
        const WebSnapshot snap = host_.snapshot();
        page(HeadTemplate::C,
             metricsText(serversOf(snap), snap.logging, host_.metrics(), counters_.all()),
             kMetricsContentType);
        return 1;
    } else if (path == "/about.html") {
        counters_.add(WebCounter::About);
        page(HeadTemplate::C, normalPage("About - Zarnik", aboutContent()), type);
        return 1;
    } else if (path == "/request.html") {
        counters_.add(WebCounter::Request);
        page(HeadTemplate::C, normalPage("Request Headers - Zarnik", requestContent(request)),
             type);
        return 1;
    }
    if (path.rfind("/images/", 0) == 0 && serveImage(ctx, reply)) return 1;
    if (path == "/lumora/" && servePlayerPage(ctx, reply)) return 1;
    if (path.rfind("/lumora/", 0) == 0 && path != "/lumora/" && servePlayerScript(ctx, reply))
        return 1;
    if (path == "/xrm" && serveRedirect(ctx, reply)) return 1;
    if (path.find("/media") != std::string::npos && !mediaRoot().empty() && serveMedia(ctx, reply))
        return 1;
    if (path == kError501Path) {
        reply.bytes = notImplementedReply(keepAlive);
        return 1;
    }
    counters_.add(WebCounter::NotFound);
    reply.bytes = notFoundReply(keepAlive);
    return 1;
}

void WebAdminServer::serveIndex(const WebSnapshot& snap, const WebSettings& settings,
                                bool keepAlive, Reply& reply) {
    std::shared_ptr<const SharedBody> body;
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->index && cache_->indexKey == snap.servers.get() &&
            cache_->indexDefault == snap.snapshotDefault) {
            body = cache_->index;
        }
    }
    if (!body) {
        body = std::make_shared<const SharedBody>(
            normalPage("Servers - Zarnik", indexContent(serversOf(snap), snap.snapshotDefault)));
        std::lock_guard lock(cache_->mutex);
        cache_->index = body;
        cache_->indexKey = snap.servers.get();
        cache_->indexDefault = snap.snapshotDefault;
        cache_->indexPin = snap.servers;
    }
    HeadFields f;
    f.keepAlive = keepAlive;
    if (settings.autoRefresh && snap.touchInterval != 0)
        f.extra1 = "Refresh: " + std::to_string(snap.touchInterval) + "\r\n";
    reply.bytes = replyHead(HeadTemplate::B, f, body->size());
    reply.shared = std::move(body);
}

void WebAdminServer::serveXml(const WebSnapshot& snap, const HttpRequest& req, bool keepAlive,
                              bool authorized, Reply& reply) {
    counters_.add(WebCounter::Xml);
    const bool formatted = req.query.find("format=y") != std::string::npos;
    const std::vector<ServerEntry>& servers = serversOf(snap);
    std::shared_ptr<const SharedBody> section;
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->xmlFormatted && cache_->xmlKey == snap.servers.get())
            section = formatted ? cache_->xmlFormatted : cache_->xmlCompact;
    }
    if (!section) {
        std::string text = xmlServers(servers);
        auto compact = std::make_shared<const SharedBody>(compactXml(text));
        auto full = std::make_shared<const SharedBody>(std::move(text));
        section = formatted ? full : compact;
        std::lock_guard lock(cache_->mutex);
        cache_->xmlKey = snap.servers.get();
        cache_->xmlFormatted = std::move(full);
        cache_->xmlCompact = std::move(compact);
        cache_->xmlPin = snap.servers;
    }
    static const std::string compactPrologue = compactXml(xmlPrologue());
    std::string head =
        xmlHead(xmlTotals(servers, snap.snapshotDefault, snap.touchInterval, std::time(nullptr)));
    // Visitors' addresses are the operator's to see, not every reader's.
    std::string tail = xmlTail(host_.history(), counters_.all(),
                               authorized ? visitors() : std::vector<std::string>{});
    if (formatted) {
        head = xmlPrologue() + head;
    } else {
        head = compactPrologue + compactXml(head);
        tail = compactXml(tail);
    }
    HeadFields f;
    f.contentType = contentTypeFor(req.path);
    f.keepAlive = keepAlive;
    reply.bytes = replyHead(HeadTemplate::D, f, head.size() + section->size() + tail.size());
    reply.bytes += head;
    reply.shared = std::move(section);
    reply.tail = std::move(tail);
}

}  // namespace zarnik
