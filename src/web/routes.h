#pragma once

#include <string>

#include "web/http_request.h"
#include "web/socket_server.h"
#include "web/web_host.h"

namespace zarnik {

class WebAdminServer;

// Everything a route needs to answer one request.
struct RouteContext {
    WebAdminServer& server;
    WebHost& host;
    const std::string& raw;       // the request as received
    const HttpRequest& request;   // parsed
    const WebSettings& settings;  // in effect for this request
    bool authorized;              // the request carries the web user and password
    bool& keepAlive;              // the connection's flag; a route may clear it
};

// The routes that live in files of their own. Each fills `reply` (status line, headers, body)
// and returns true, or returns false when it does not serve the path, which then goes on down
// the dispatch table (and ends as the 404 page).

// "/admin.cgi": the administration page and its commands.
bool serveAdmin(const RouteContext& ctx, Reply& reply);
// The images under "/images/".
bool serveImage(const RouteContext& ctx, Reply& reply);
// "/lumora/": the player page.
bool servePlayerPage(const RouteContext& ctx, Reply& reply);
// "/lumora/lumoraaudio.js" and "/lumora/lumorapopup.js".
bool servePlayerScript(const RouteContext& ctx, Reply& reply);
// "/xrm": the fixed redirect.
bool serveRedirect(const RouteContext& ctx, Reply& reply);
// Any path holding "/media" while a media folder is configured. A file body is streamed through
// Reply::more, so that it never sits in memory whole.
bool serveMedia(const RouteContext& ctx, Reply& reply);

}  // namespace zarnik
