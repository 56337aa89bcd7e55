// The station's web service: starting and stopping it, and what it reads from the station.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "monitor/station_internal.h"
#include "web/media_folder.h"
#include "web/web_admin_server.h"

namespace zarnik {

namespace {

constexpr int kClientTimeoutMs = 30000;

}  // namespace

// What the web service reads from the station, and the way its commands reach the station
// thread.
class Station::WebHostImpl : public WebHost {
  public:
    explicit WebHostImpl(Station& station) : station_(station) {}

    void setServer(WebAdminServer* server) { server_ = server; }

    SnapshotPtr snapshot() const override { return station_.snapshot(); }
    WebSettings settings() const override {
        const AppSettings s = station_.settings();
        WebSettings w;
        w.maxUsers = s.WebAdminMaxUser;
        w.authorizeAll = s.WebAdminAuthorizeAll;
        w.autoRefresh = s.WebAdminAutoRefresh;
        w.adminUser = s.WebAdminUser;
        w.adminPassword = s.WebAdminPass;
        return w;
    }

    // Queued on the station thread; the request waits for it. A command still queued when the
    // web service or the station closes is dropped, so that neither waits for the other.
    bool runCommand(const WebCommand& command) override {
        struct State {
            std::mutex mutex;
            std::condition_variable cv;
            enum { Queued, Running, Done, Dropped } step = Queued;
        };
        auto state = std::make_shared<State>();
        station_.post([this, state, command] {
            {
                std::lock_guard lock(state->mutex);
                if (state->step == State::Dropped) return;
                state->step = State::Running;
            }
            station_.runWebCommand(command);
            std::lock_guard lock(state->mutex);
            state->step = State::Done;
            state->cv.notify_all();
        });
        std::unique_lock lock(state->mutex);
        while (state->step != State::Done) {
            state->cv.wait_for(lock, std::chrono::milliseconds(50));
            const bool closing =
                station_.closing_.load() || (server_ != nullptr && server_->stopping());
            if (state->step == State::Queued && closing) {
                state->step = State::Dropped;
                return false;
            }
        }
        return true;
    }

  private:
    Station& station_;
    WebAdminServer* server_ = nullptr;
};

void Station::runWebCommand(const WebCommand& command) {
    if (closing_.load()) return;
    switch (command.kind) {
        case WebCommand::Kind::StartStop:
            toggleLogging();
            break;
        case WebCommand::Kind::Add:
            addServer(command.text);
            break;
        case WebCommand::Kind::Edit:
            editServer(command.index, command.text);
            break;
        case WebCommand::Kind::Delete:
            removeServer(command.index);
            break;
        case WebCommand::Kind::Default:
            setDefaultServer(command.index);
            break;
    }
    // The page the browser is sent back to shows the change.
    publishNow();
}

bool Station::startWebService() {
    const AppSettings s = settings();
    std::lock_guard lock(webMutex_);
    if (webServer_) webServer_->shutdown();
    webError_.clear();
    if (s.WebAdminPort == 0 || closing_.load()) {
        setWebStatus("Disabled");
        return true;
    }
    if (s.WebAdminPort < 0 || s.WebAdminPort > 65535) {
        webError_ = "port " + std::to_string(s.WebAdminPort) + " is not a TCP port";
        setWebStatus("Socket Error");
        return false;
    }
    if (!webHost_) webHost_ = std::make_shared<WebHostImpl>(*this);
    if (!webServer_) {
        webServer_ = std::make_shared<WebAdminServer>(*webHost_);
        webHost_->setServer(webServer_.get());
        webServer_->setLogDir(options_.stationDir);
        webServer_->setBindAddress(options_.webBindAddress);
    }
    // The media folder is looked at afresh at each start, so a changed one is taken then.
    std::string mediaRoot = options_.webMediaRoot;
    mediaStatus_.clear();
    if (mediaRoot.empty() && !options_.stationDir.empty()) {
        const MediaFolder media = loadMediaFolder(options_.stationDir);
        mediaRoot = media.root;
        mediaStatus_ = media.status;
    }
    if (!webServer_->start(mediaRoot, "/index.html", s.WebAdminPort, kClientTimeoutMs)) {
        webError_ = "cannot listen on port " + std::to_string(s.WebAdminPort) + " (" +
                    webServer_->lastError() + ")";
        setWebStatus("Socket Error");
        return false;
    }
    char status[64];
    std::snprintf(status, sizeof status, "Enabled (%d users)", webServer_->stats().connections);
    setWebStatus(status);
    return true;
}

void Station::stopWebService() {
    std::lock_guard lock(webMutex_);
    if (webServer_ && webServer_->shutdown()) setWebStatus("Disabled");
}

std::string Station::mediaStatus() const {
    std::lock_guard lock(webMutex_);
    return mediaStatus_;
}

std::string Station::webServiceError() const {
    std::lock_guard lock(webMutex_);
    return webError_;
}

int Station::webServicePort() const {
    std::lock_guard lock(webMutex_);
    return webServer_ && webServer_->running() ? webServer_->boundPort() : 0;
}

WebHost& Station::webHost() {
    std::lock_guard lock(webMutex_);
    if (!webHost_) webHost_ = std::make_shared<WebHostImpl>(*this);
    return *webHost_;
}

int Station::webClientCount() const {
    std::lock_guard lock(webMutex_);
    return webServer_ && webServer_->running() ? webServer_->stats().clientCount : 0;
}

}  // namespace zarnik
