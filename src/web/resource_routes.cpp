/*
 * Answers the routes whose bodies are fixed. Embedded images and player scripts are served as
 * stored; the player page and the redirect page are assembled by hand from the shared style,
 * header and footer. Each route fills reply.bytes with a head from replyHead followed by the body
 * and returns true. Only serveEmbedded can decline, which sends the path on down the dispatch
 * table.
 */
#include <string>

#include "model/product.h"
#include "resources/embedded.h"
#include "web/page_chrome.h"
#include "web/routes.h"
#include "web/web_admin_server.h"

namespace zarnik {

namespace {

// Where the player's name links to, and where "/xrm" sends a visitor (a directory of streams).
constexpr const char* kPlayerHome = kProductSite;
constexpr const char* kRedirectTarget = "http://dir.xiph.org/";

constexpr const char* kBodyTag =
    "<body topmargin=0 leftmargin=0 marginheight=0 marginwidth=0 bgcolor=\"000000\" "
    "text=\"FFFFFF\" link=\"FFFF00\" vlink=\"FFFF00\" alink=\"FFFFFF\">\n";

// An embedded file as it lies in the program, typed by the path's extension.
bool serveEmbedded(const RouteContext& ctx, Reply& reply) {
    // If no embedded file matches the exact path, the route returns false, so the request falls
    // through to later routes and finally to the 404 page.
    const auto bytes = resources::findEmbedded(ctx.request.path);
    if (!bytes) return false;
    HeadFields f;
    f.contentType = contentTypeFor(ctx.request.path);
    f.keepAlive = ctx.keepAlive;
    reply.bytes = replyHead(HeadTemplate::C, f, bytes->size());
    // Appended by pointer and size, so binary data, zero bytes included, goes out whole; the
    // head's Content-Length is that same size.
    reply.bytes.append(bytes->data(), bytes->size());
    return true;
}

}  // namespace

bool serveImage(const RouteContext& ctx, Reply& reply) {
    return serveEmbedded(ctx, reply);
}

bool servePlayerScript(const RouteContext& ctx, Reply& reply) {
    return serveEmbedded(ctx, reply);
}

bool servePlayerPage(const RouteContext& ctx, Reply& reply) {
    // Counted once for each player page served, before the body is built.
    ctx.server.counters().add(WebCounter::Lumora);
    // Built by hand rather than through normalPage: the head needs the IE behaviour style and the
    // script tag, which framedPage has no place for.
    std::string body =
        "<HTML XMLNS:IE>\n<html>\n<head><title>Powered by LumoraAudio - Zarnik</title>";
    body += styleBlock();
    body += "\n<STYLE>@media all{IE\\:clientCaps{behavior:url(#default#clientCaps)}}</STYLE>\n";
    // The script is loaded by a relative address, so from "/lumora/" it resolves to the player
    // script route.
    body +=
        "<SCRIPT language=\"javascript\" TYPE=\"text/javascript\" "
        "src=\"lumoraaudio.js\"></SCRIPT>\n";
    body += "</head>\n";
    body += kBodyTag;
    body += pageHeader();
    body += "<table align=center><tr><th>Player</th></tr><tr><td class=servcell>";
    body += "<IE:clientCaps ID=\"oCC\" />";
    body += "<SCRIPT>\nLumoraInstall=null;\nLumoraSkin=\"/images/lm_skin.gif\";\nLumoraHome=\"";
    body += kPlayerHome;
    body +=
        "\";\nLumoraStyle=\"text-color:#009999\";\nLoadLumoraAudio();\nplay(\"/listen.pls\");\n</"
        "SCRIPT>";
    body += "</td></tr></table>";
    body += pageFooter();
    body += "</body>\n</html>";
    HeadFields f;
    f.keepAlive = ctx.keepAlive;
    reply.bytes = replyHead(HeadTemplate::C, f, body.size()) + body;
    return true;
}

bool serveRedirect(const RouteContext& ctx, Reply& reply) {
    std::string body = "<html>\n<head><title>Page Moved - Zarnik</title>";
    body += styleBlock();
    body += "</head>\n";
    body += kBodyTag;
    body += pageHeader();
    body +=
        "<table align=center><tr><th>The Requested page has been moved</th></tr><tr><td "
        "class=servcell>This page has moved<br><br></td></tr></table>";
    body += pageFooter();
    body += "</body>\n</html>";
    HeadFields f;
    f.status = "302 Moved Perminantly";
    f.keepAlive = ctx.keepAlive;
    // Template H writes this as the Location line; the body is shown only by clients that do not
    // follow it.
    f.location = kRedirectTarget;
    reply.bytes = replyHead(HeadTemplate::H, f, body.size()) + body;
    return true;
}

}  // namespace zarnik
