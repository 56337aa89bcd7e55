// The web service: starting and stopping it, and what it reads from the station.
#include "monitor/web_service_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "probe/probe_loop.h"
#include "web/media_folder.h"
#include "web/web_admin_server.h"

namespace zarnik {

namespace {

// Passed to the web server's start as the client timeout, in milliseconds.
constexpr int kClientTimeoutMs = 30000;

}  // namespace

// What the web service reads from the station, and the way its commands reach the station
// thread.
class WebServiceControl::Host : public WebHost {
  public:
    // Keeps a reference only, so the station must outlive this Host.
    explicit Host(WebControlHost& station) : station_(station) {}

    void setServer(WebAdminServer* server) { server_ = server; }

    SnapshotPtr snapshot() const override { return station_.snapshot(); }
    AppSettings stationSettings() const override { return *station_.snapshot()->settings; }
    WebSettings settings() const override {
        // One snapshot is read once, so every field copied below comes from the same settings.
        const SettingsPtr settings = station_.snapshot()->settings;
        const AppSettings& s = *settings;
        WebSettings w;
        w.maxUsers = s.WebAdminMaxUser;
        w.authorizeAll = s.WebAdminAuthorizeAll;
        w.autoRefresh = s.WebAdminAutoRefresh;
        w.adminUser = s.WebAdminUser;
        w.adminPassword = s.WebAdminPass;
        w.corsOrigin = s.WebCorsOrigin;
        w.clientsPerAddress = s.WebClientsPerAddress;
        return w;
    }
    int checkDescriptors() const override {
        // The descriptor budget follows the number of servers in the current snapshot.
        return static_cast<int>(
            ProbeEngine::descriptorsAtMost(station_.snapshot()->servers.size()));
    }

    // Queued on the station thread; the request waits for it. A command still queued when the
    // web service or the station closes is dropped, so that neither waits for the other.
    bool runCommand(const WebCommand& command, std::string& refusal) override {
        // Shared by the waiting request and the posted task through a shared_ptr, so it lives
        // until the later of the two lets go.
        struct State {
            std::mutex mutex;
            std::condition_variable cv;
            // The station task moves Queued to Running to Done; only the waiter moves Queued to
            // Dropped.
            enum { Queued, Running, Done, Dropped } step = Queued;
            std::string refusal;
        };
        auto state = std::make_shared<State>();
        station_.post([this, state, command] {
            {
                std::lock_guard lock(state->mutex);
                // The waiter has already given up, so the command never runs.
                if (state->step == State::Dropped) return;
                state->step = State::Running;
            }
            std::string why = station_.runWebCommand(command);
            std::lock_guard lock(state->mutex);
            state->refusal = std::move(why);
            state->step = State::Done;
            state->cv.notify_all();
        });
        std::unique_lock lock(state->mutex);
        while (state->step != State::Done) {
            // Wakes every 50 ms even without a notify, so a station or service that starts closing
            // is noticed while the command is still queued.
            state->cv.wait_for(lock, std::chrono::milliseconds(50));
            const bool closing = station_.closing() || (server_ != nullptr && server_->stopping());
            // A command already Running is waited out to Done, because the station thread is
            // executing it; only a queued one can be dropped.
            if (state->step == State::Queued && closing) {
                state->step = State::Dropped;
                // False means the command did not run, and `refusal` is left as it was.
                return false;
            }
        }
        refusal = state->refusal;
        return true;
    }

  private:
    WebControlHost& station_;
    WebAdminServer* server_ = nullptr;
};

WebServiceControl::WebServiceControl(WebControlHost& host, WebControlOptions options)
    : station_(host), options_(std::move(options)) {}

WebServiceControl::~WebServiceControl() = default;

bool WebServiceControl::start(const AppSettings& s) {
    std::lock_guard lock(mutex_);
    // A running service is shut down first, so a restart can take a new port or new settings.
    if (server_) server_->shutdown();
    error_.clear();
    // Port 0 or a closing station counts as success: the service stays stopped and reads
    // "Disabled".
    if (s.WebAdminPort == 0 || station_.closing()) {
        station_.setServiceWord(ServiceKind::Web, "Disabled", false);
        return true;
    }
    // A port outside 1..65535 is refused before any service object is made.
    if (s.WebAdminPort < 0 || s.WebAdminPort > 65535) {
        error_ = "port " + std::to_string(s.WebAdminPort) + " is not a TCP port";
        station_.setServiceWord(ServiceKind::Web, "Socket Error", false);
        return false;
    }
    // Host and server are made once and reused across restarts; setServer lets runCommand see the
    // server stopping.
    if (!host_) host_ = std::make_shared<Host>(station_);
    if (!server_) {
        server_ = std::make_shared<WebAdminServer>(*host_);
        host_->setServer(server_.get());
        server_->setLogDir(options_.stationDir);
        server_->setBindAddress(options_.bindAddress);
    }
    // The media folder is looked at afresh at each start, so a changed one is taken then.
    std::string mediaRoot = options_.mediaRoot;
    mediaStatus_.clear();
    // An explicit mediaRoot wins; without it and without a station directory the root and media
    // status stay empty.
    if (mediaRoot.empty() && !options_.stationDir.empty()) {
        const MediaFolder media = loadMediaFolder(options_.stationDir);
        mediaRoot = media.root;
        mediaStatus_ = media.status;
    }
    server_->setClientsPerAddress(s.WebClientsPerAddress);
    if (!server_->start(mediaRoot, "/index.html", s.WebAdminPort, kClientTimeoutMs)) {
        // The server's own last error is kept in parentheses for error().
        error_ = "cannot listen on port " + std::to_string(s.WebAdminPort) + " (" +
                 server_->lastError() + ")";
        station_.setServiceWord(ServiceKind::Web, "Socket Error", false);
        return false;
    }
    char status[64];
    // The user count is read at start; StatusBoard::webUsers later rewrites any word containing
    // "Enabled" with the live counts.
    std::snprintf(status, sizeof status, "Enabled (%d users)", server_->stats().connections);
    station_.setServiceWord(ServiceKind::Web, status, false);
    return true;
}

void WebServiceControl::stop() {
    std::lock_guard lock(mutex_);
    // The word becomes "Disabled" only when shutdown reports true.
    if (server_ && server_->shutdown())
        station_.setServiceWord(ServiceKind::Web, "Disabled", false);
}

std::string WebServiceControl::mediaStatus() const {
    std::lock_guard lock(mutex_);
    return mediaStatus_;
}

std::string WebServiceControl::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

int WebServiceControl::port() const {
    std::lock_guard lock(mutex_);
    // 0 while no server exists or it is not running; otherwise the port actually bound.
    return server_ && server_->running() ? server_->boundPort() : 0;
}

WebHost& WebServiceControl::host() {
    std::lock_guard lock(mutex_);
    // The host can be made before any start, so it is available even while the service is off.
    if (!host_) host_ = std::make_shared<Host>(station_);
    return *host_;
}

int WebServiceControl::clientCount() const {
    std::lock_guard lock(mutex_);
    return server_ && server_->running() ? server_->stats().clientCount : 0;
}

}  // namespace zarnik
