#include "web/web_admin_server.h"

#include <malloc.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "model/text.h"
#include "web/admin_page.h"
#include "web/metrics_page.h"
#include "web/page_chrome.h"
#include "web/routes.h"
#include "web/status_json.h"
#include "web/status_pages.h"
#include "web/xml_document.h"

namespace zarnik {

namespace {

// The public read-only documents that pages of other web sites may read when the operator
// names those sites (WebCorsOrigin). Never the administration page.
bool isCrossOriginDocument(const std::string& path) {
    return path == "/status.json" || path == "/znk.xml";
}

// The Access-Control-Allow-Origin value for a request of `path`; empty: none.
std::string allowOriginFor(const std::string& path, const WebSettings& settings) {
    return isCrossOriginDocument(path) ? settings.corsOrigin : std::string();
}

}  // namespace

// The parts of the pages that change only with the snapshot, each built by the first request
// that finds a new snapshot and then served to every other. A part is known by the serial of
// the snapshot it was built from, so that the cache keeps no snapshot and its rows alive after
// the station has moved on.
struct WebAdminServer::PageCache {
    static constexpr std::size_t kTrimAfterPage = 1 << 20;
    struct Slot {
        std::uint64_t serial = 0;
        std::shared_ptr<const SharedBody> body;
    };
    // "/znk.xml" in both forms, but for the system time, the hit counters and the visitors.
    struct XmlForm {
        std::string head;                           // prologue and totals
        std::shared_ptr<const SharedBody> servers;  // the <servers> section
        std::string history;
    };
    struct XmlParts {
        XmlForm formatted, compact;
    };
    // "/listen.pls": the balanced list, and how many servers "s=N" may name.
    struct Listen {
        std::size_t listed = 0;
        std::shared_ptr<const SharedBody> balanced;
    };
    std::mutex mutex;
    Slot index, playlist, json;
    std::uint64_t xmlSerial = 0;
    std::shared_ptr<const XmlParts> xml;
    std::uint64_t listenSerial = 0;
    std::shared_ptr<const Listen> listen;
    std::uint64_t adminSerial = 0;
    std::optional<std::size_t> adminRowsSize;

    std::shared_ptr<const Listen> listenOf(const SnapshotPtr& snap) {
        {
            std::lock_guard lock(mutex);
            if (listenSerial == snap->serial && listen) return listen;
        }
        const ListenOrder order = listenOrder(snap->servers);
        auto built = std::make_shared<Listen>();
        built->listed = order.listed;
        built->balanced =
            std::make_shared<const SharedBody>(listenPlaylistOf(snap->servers, order.order));
        std::lock_guard lock(mutex);
        listenSerial = snap->serial;
        listen = built;
        return built;
    }

    std::shared_ptr<const SharedBody> get(Slot& slot, const SnapshotPtr& snap,
                                          const std::function<std::string()>& build) {
        {
            std::lock_guard lock(mutex);
            if (slot.serial == snap->serial && slot.body) return slot.body;
        }
        auto body = std::make_shared<const SharedBody>(build());
        // Building a large list's page (/status.json's tree above all) frees many small blocks
        // among live ones, which the allocator would keep until the end of the check: their
        // pages go back at once.
        if (body->size() >= kTrimAfterPage) ::malloc_trim(0);
        std::lock_guard lock(mutex);
        slot.serial = snap->serial;
        slot.body = body;
        return body;
    }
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
            logUnauthenticated(r.badHeader  ? "Malformed header line"
                               : r.hasBlank ? "Malformed request line"
                                            : "No 'space' found in Request String #2",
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
    return kBaseReserve + host_.checkDescriptors();
}

int WebAdminServer::connectionsPerAddress() {
    return clientsPerAddress_.load();
}

bool WebAdminServer::checkPassword(const HttpRequest& req, const WebSettings& settings) {
    if (req.credentials.empty()) return false;
    const std::string& address = requestAddress();
    const long long now = LoginGuard::nowMs();
    // While an address waits, or guessing from many addresses has spent the allowance, the
    // password is not even looked at.
    const LoginGuard::Verdict verdict = guard_.admit(address, now);
    if (verdict != LoginGuard::Verdict::Check) {
        if (verdict == LoginGuard::Verdict::Busy && guard_.noticeDue(now))
            log("Many wrong passwords from many addresses: those of addresses that have not "
                "logged in are checked at most " +
                    std::to_string(LoginGuard::kGuessesPerSecond) + " a second for now",
                "Authorization", 401);
        return false;
    }
    if (isAuthorized(req, settings)) {
        guard_.succeeded(address, now);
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
    std::string path = request.substr(4, end - 4);
    if (path == "/") path = defaultPage();
    for (const Route& route : routes())
        if (route.matches(path)) return route.quick;
    return false;
}

std::string WebAdminServer::oversizedReply() {
    return errorReply("413 Request Entity Too Large", "Request Too Large - Zarnik",
                      "413 Request Too Large", "The request is larger than this server accepts.",
                      false);
}

bool WebAdminServer::isAuthorized(const HttpRequest& request, const WebSettings& settings) {
    if (request.credentials.empty()) return false;
    const auto decoded = base64Decode(request.credentials);
    return decoded && *decoded == settings.adminUser + ":" + settings.adminPassword;
}

std::string WebAdminServer::unauthorizedReply(const std::string& title, bool keepAlive,
                                              const std::string& allowOrigin) {
    counters_.add(WebCounter::Login);
    const std::string body = normalPage(title, adminNoticeContent("Authorization Required!"));
    HeadFields f;
    f.status = "401 Authorization Required";
    f.keepAlive = keepAlive;
    // Lets another site's page see that the password is missing, instead of a blank failure.
    f.allowOrigin = allowOrigin;
    f.extra2 = kAuthenticateHeader;
    return replyHead(HeadTemplate::A, f, body.size()) + body;
}

std::string WebAdminServer::fullReply() {
    counters_.add(WebCounter::Full);
    const std::string body =
        normalPage("Service Full - Zarnik", adminNoticeContent("Service Full!"));
    HeadFields f;
    f.status = "503 Server Full";
    f.keepAlive = false;
    return replyHead(HeadTemplate::A, f, body.size()) + body;
}

std::size_t WebAdminServer::adminRowsSize(const SnapshotPtr& snap) {
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->adminRowsSize && cache_->adminSerial == snap->serial)
            return *cache_->adminRowsSize;
    }
    const std::size_t size = AdminRows::size(snap->servers, snap->sums, snap->defaultServer);
    std::lock_guard lock(cache_->mutex);
    cache_->adminSerial = snap->serial;
    cache_->adminRowsSize = size;
    return size;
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
    // Taken up by the engine at its next look; set at start as well (see setClientsPerAddress).
    clientsPerAddress_.store(settings.clientsPerAddress);
    // A browser asks before a page of another site may send the password with its request; the
    // question carries no password, so it is answered before one is asked for. It changes
    // nothing and tells nothing but the headers. Any other OPTIONS goes on to the 501 page.
    if (req.method == "OPTIONS") {
        const std::string origin = allowOriginFor(req.target, settings);
        if (!origin.empty()) {
            reply.bytes = preflightReply(origin, keepAlive);
            return 1;
        }
    }
    const bool authorized = checkPassword(req, settings);
    const int clients = stats().clientCount;

    if (!authorized && settings.authorizeAll) {
        reply.bytes = unauthorizedReply("Authorization Required - Zarnik", keepAlive,
                                        allowOriginFor(req.path, settings));
        return 1;
    }
    // The operator is answered whenever the machine can.
    if (clients > settings.maxUsers && !authorized) {
        keepAlive = false;
        reply.bytes = fullReply();
        return 1;
    }

    RouteContext ctx{*this, host_, request, req, settings, authorized, keepAlive};
    for (const Route& route : routes()) {
        if (!route.matches(req.path)) continue;
        if (route.counter) counters_.add(*route.counter);
        if (route.handle(*this, ctx, reply)) return 1;
    }
    counters_.add(WebCounter::NotFound);
    reply.bytes = notFoundReply(keepAlive);
    return 1;
}

bool WebAdminServer::Route::matches(const std::string& p) const {
    switch (match) {
        case Match::Exact:
            return p == path;
        case Match::Below:
            return p.size() > path.size() && p.compare(0, path.size(), path) == 0;
        case Match::Holding:
            return p.find(path) != std::string::npos;
    }
    return false;
}

namespace {

void page(const RouteContext& ctx, Reply& reply, HeadTemplate t, const std::string& body,
          const char* contentType) {
    HeadFields f;
    f.contentType = contentType;
    f.keepAlive = ctx.keepAlive;
    reply.bytes = replyHead(t, f, body.size()) + body;
}

}  // namespace

// Every path the web service answers, in the order they are tried. A route that declines (its
// handler returns false) lets the request go on down the table, and past its end to the 404
// page.
const std::vector<WebAdminServer::Route>& WebAdminServer::routes() {
    using M = Match;
    static const std::vector<Route> table = {
        {"/index.html", M::Exact, WebCounter::Index, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             s.serveIndex(s.host_.snapshot(), ctx.settings, ctx.keepAlive, reply);
             return true;
         }},
        {"/playlist.html", M::Exact, WebCounter::Playlist, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             const SnapshotPtr snap = s.host_.snapshot();
             auto body = s.cache_->get(s.cache_->playlist, snap, [&] {
                 return normalPage(
                     "Current Song - Zarnik",
                     playlistContent(snap->servers, snap->defaultServer, snap->history));
             });
             HeadFields f;
             f.contentType = contentTypeFor(ctx.request.path);
             f.keepAlive = ctx.keepAlive;
             reply.bytes = replyHead(HeadTemplate::C, f, body->size());
             reply.shared = std::move(body);
             return true;
         }},
        {"/listen.pls", M::Exact, WebCounter::Listen, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             // The balanced list comes from the snapshot's cache; one server's is a few lines.
             const SnapshotPtr snap = s.host_.snapshot();
             const auto listen = s.cache_->listenOf(snap);
             const long long sel = listenSelection(ctx.request.query, listen->listed);
             if (sel >= 0) {
                 page(ctx, reply, HeadTemplate::C,
                      listenPlaylistOf(snap->servers, {static_cast<std::size_t>(sel)}),
                      contentTypeFor(ctx.request.path));
                 return true;
             }
             HeadFields f;
             f.contentType = contentTypeFor(ctx.request.path);
             f.keepAlive = ctx.keepAlive;
             reply.bytes = replyHead(HeadTemplate::C, f, listen->balanced->size());
             reply.shared = listen->balanced;
             return true;
         }},
        {"/admin.cgi", M::Exact, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             return serveAdmin(ctx, reply);
         }},
        {"/znk.xml", M::Exact, WebCounter::Xml, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             s.serveXml(s.host_.snapshot(), ctx, reply);
             return true;
         }},
        {"/status.json", M::Exact, std::nullopt, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             const SnapshotPtr snap = s.host_.snapshot();
             auto body = s.cache_->get(s.cache_->json, snap, [&] { return statusJson(*snap); });
             HeadFields f;
             f.contentType = kJsonContentType;
             f.keepAlive = ctx.keepAlive;
             f.allowOrigin = allowOriginFor(ctx.request.path, ctx.settings);
             reply.bytes = replyHead(HeadTemplate::C, f, body->size());
             reply.shared = std::move(body);
             return true;
         }},
        {"/metrics", M::Exact, std::nullopt, true,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             const SnapshotPtr snap = s.host_.snapshot();
             page(ctx, reply, HeadTemplate::C, metricsText(*snap, s.counters_.all()),
                  kMetricsContentType);
             return true;
         }},
        {"/about.html", M::Exact, WebCounter::About, true,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             page(ctx, reply, HeadTemplate::C, normalPage("About - Zarnik", aboutContent()),
                  contentTypeFor(ctx.request.path));
             return true;
         }},
        {"/request.html", M::Exact, WebCounter::Request, true,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             page(ctx, reply, HeadTemplate::C,
                  normalPage("Request Headers - Zarnik", requestContent(ctx.raw)),
                  contentTypeFor(ctx.request.path));
             return true;
         }},
        {"/images/", M::Below, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             return serveImage(ctx, reply);
         }},
        {"/lumora/", M::Exact, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             return servePlayerPage(ctx, reply);
         }},
        {"/lumora/", M::Below, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             return servePlayerScript(ctx, reply);
         }},
        {"/xrm", M::Exact, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             return serveRedirect(ctx, reply);
         }},
        {"/media", M::Holding, std::nullopt, false,
         [](WebAdminServer& s, const RouteContext& ctx, Reply& reply) {
             return !s.mediaRoot().empty() && serveMedia(ctx, reply);
         }},
        {kError501Path, M::Exact, std::nullopt, false,
         [](WebAdminServer&, const RouteContext& ctx, Reply& reply) {
             reply.bytes = notImplementedReply(ctx.keepAlive);
             return true;
         }},
    };
    return table;
}

void WebAdminServer::serveIndex(const SnapshotPtr& snap, const WebSettings& settings,
                                bool keepAlive, Reply& reply) {
    auto body = cache_->get(cache_->index, snap, [&] {
        return normalPage("Servers - Zarnik", indexContent(snap->servers, snap->defaultServer,
                                                           snap->logging, snap->sums));
    });
    // The refresh line follows the settings of this moment, so it is added per request.
    HeadFields f;
    f.keepAlive = keepAlive;
    if (settings.autoRefresh && snap->touchInterval != 0)
        f.extra1 = "Refresh: " + std::to_string(snap->touchInterval) + "\r\n";
    reply.bytes = replyHead(HeadTemplate::B, f, body->size());
    reply.shared = std::move(body);
}

void WebAdminServer::serveXml(const SnapshotPtr& snap, const RouteContext& ctx, Reply& reply) {
    const HttpRequest& req = ctx.request;
    const bool formatted = req.query.find("format=y") != std::string::npos;
    std::shared_ptr<const PageCache::XmlParts> parts;
    {
        std::lock_guard lock(cache_->mutex);
        if (cache_->xmlSerial == snap->serial) parts = cache_->xml;
    }
    if (!parts) {
        auto built = std::make_shared<PageCache::XmlParts>();
        const XmlTotals totals =
            xmlTotals(snap->servers, snap->sums, snap->defaultServer, snap->touchInterval);
        PageCache::XmlForm& f = built->formatted;
        f.head = xmlPrologue() + xmlTotalsElements(totals);
        f.history = xmlLastPlayed(snap->history);
        std::string servers = xmlServers(snap->servers);
        built->compact.head = compactXml(f.head);
        built->compact.history = compactXml(f.history);
        built->compact.servers = std::make_shared<const SharedBody>(compactXml(servers));
        f.servers = std::make_shared<const SharedBody>(std::move(servers));
        parts = built;
        std::lock_guard lock(cache_->mutex);
        cache_->xmlSerial = snap->serial;
        cache_->xml = parts;
    }
    // The clock, the hit counters and the visitors change with every request: only they are
    // built per request, around the parts cached for the snapshot.
    const PageCache::XmlForm& form = formatted ? parts->formatted : parts->compact;
    const std::string time = xmlSystemTime(std::time(nullptr), !formatted);
    // Visitors' addresses are the operator's to see, not every reader's.
    const std::string stats = xmlStatsAndEnd(
        counters_.all(), ctx.authorized ? visitors() : std::vector<std::string>{}, !formatted);
    HeadFields f;
    f.contentType = contentTypeFor(req.path);
    f.keepAlive = ctx.keepAlive;
    f.allowOrigin = allowOriginFor(req.path, ctx.settings);
    const std::size_t length =
        form.head.size() + time.size() + form.servers->size() + form.history.size() + stats.size();
    reply.bytes = replyHead(HeadTemplate::D, f, length);
    reply.bytes += form.head;
    reply.bytes += time;
    reply.shared = form.servers;
    reply.tail.reserve(form.history.size() + stats.size());
    reply.tail = form.history;
    reply.tail += stats;
}

}  // namespace zarnik
