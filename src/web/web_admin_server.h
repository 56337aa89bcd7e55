#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_request.h"
#include "web/login_guard.h"
#include "web/routes.h"
#include "web/socket_server.h"
#include "web/web_counters.h"
#include "web/web_host.h"

namespace zarnik {

// The HTTP/1.0 server of the web service: parses each request, applies the password and the
// user limit, and answers from the station's snapshot through the dispatch table.
class WebAdminServer : public SocketServer {
  public:
    explicit WebAdminServer(WebHost& host);
    ~WebAdminServer() override;

    // Keeps the media folder (empty: none) and the page served for "/", then starts the engine.
    bool start(const std::string& mediaRoot, const std::string& defaultPage, int port,
               int clientTimeoutMs);

    WebHost& host() { return host_; }
    WebCounters& counters() { return counters_; }
    std::string mediaRoot() const;
    std::string defaultPage() const;
    // Open connections one client address may hold, until a request brings the settings' value.
    void setClientsPerAddress(int n) { clientsPerAddress_.store(n); }

    // True when the request carries the web user and password.
    static bool isAuthorized(const HttpRequest& request, const WebSettings& settings);
    // "401 Authorization Required" as a page with the given title; counts a login.
    // `allowOrigin`: the Access-Control-Allow-Origin value, for a document other sites may read.
    std::string unauthorizedReply(const std::string& title, bool keepAlive,
                                  const std::string& allowOrigin = {});
    // "503 Server Full"; counts it. The connection closes after it.
    std::string fullReply();
    // The bytes of the administration page's rows and totals for `snap`, measured once per
    // snapshot.
    std::size_t adminRowsSize(const SnapshotPtr& snap);

    // A body announced with a request is read and dropped up to this size; larger is refused.
    static constexpr std::size_t kBodyCap = 1u << 20;

  protected:
    bool isRequestComplete(const std::string& request) override;
    Framing frame(const std::string& input) override;
    std::string malformedReply() override;
    int reservedDescriptors() override;
    int connectionsPerAddress() override;
    bool isQuick(const std::string& request) override;
    int handleRequest(const std::string& request, Reply& reply, bool& keepAlive) override;
    std::string oversizedReply() override;

  private:
    struct PageCache;
    // One path the service answers: how it is matched, the hit counter it counts (none: the
    // handler counts, or nothing does), whether the engine may answer it on its loop (built
    // from the snapshot, never waiting on the station or a file), and the handler.
    struct Route {
        enum class Match { Exact, Below, Holding };  // the path; under it; holding it
        std::string_view path;
        Match match;
        std::optional<WebCounter> counter;
        bool quick;
        bool (*handle)(WebAdminServer&, const RouteContext&, Reply&);
        bool matches(const std::string& requestPath) const;
    };
    using Match = Route::Match;
    static const std::vector<Route>& routes();

    void serveIndex(const SnapshotPtr& snap, const WebSettings& settings, bool keepAlive,
                    Reply& reply);
    void serveXml(const SnapshotPtr& snap, const RouteContext& ctx, Reply& reply);
    // Checks the password through the guard, logging a wrong one with the client's address.
    bool checkPassword(const HttpRequest& req, const WebSettings& settings);

    WebHost& host_;
    WebCounters counters_;
    mutable std::mutex pathsMutex_;
    std::string mediaRoot_;
    std::string defaultPage_ = "/index.html";
    std::unique_ptr<PageCache> cache_;
    LoginGuard guard_;
    std::atomic<int> clientsPerAddress_{WebSettings{}.clientsPerAddress};
};

}  // namespace zarnik
