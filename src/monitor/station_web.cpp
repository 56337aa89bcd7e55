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

// Passed to the server's start as the client timeout in milliseconds, 30 seconds.
constexpr int kClientTimeoutMs = 30000;

}  // namespace

// What the web service reads from the station, and the way its commands reach the station
// thread.
class Station::WebHostImpl : public WebHost {
  public:
    explicit WebHostImpl(Station& station) : station_(station) {}

    void setServer(WebAdminServer* server) { server_ = server; }

    SnapshotPtr snapshot() const override { return station_.snapshot(); }
    // Copied from the station's settings on every call, so a settings change reaches the web
    // service at once.
    WebSettings settings() const override {
        const AppSettings s = station_.settings();
        WebSettings w;
        w.maxUsers = s.WebAdminMaxUser;
        w.authorizeAll = s.WebAdminAuthorizeAll;
        w.autoRefresh = s.WebAdminAutoRefresh;
        w.adminUser = s.WebAdminUser;
        w.adminPassword = s.WebAdminPass;
        w.corsOrigin = s.WebCorsOrigin;
        return w;
    }

    // Queued on the station thread; the request waits for it. A command still queued when the
    // web service or the station closes is dropped, so that neither waits for the other.
    bool runCommand(const WebCommand& command, std::string& refusal) override {
        // Shared between the waiting request and the posted job. The job may run after runCommand
        // has already returned false, so neither side may own the state alone.
        struct State {
            std::mutex mutex;
            std::condition_variable cv;
            // Queued until the station thread picks the job up. Dropped is set only by the waiting
            // side, and only while the job is still Queued.
            enum { Queued, Running, Done, Dropped } step = Queued;
            std::string refusal;
        };
        auto state = std::make_shared<State>();
        station_.post([this, state, command] {
            {
                std::lock_guard lock(state->mutex);
                // A dropped command does nothing, because its request has already gone.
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
            // The wait wakes every 50 ms, so a closing station or server is noticed even when the
            // job never signals.
            state->cv.wait_for(lock, std::chrono::milliseconds(50));
            const bool closing =
                station_.closing_.load() || (server_ != nullptr && server_->stopping());
            // Only a command not yet started is dropped. A running one is waited out until it
            // reaches Done.
            if (state->step == State::Queued && closing) {
                state->step = State::Dropped;
                return false;
            }
        }
        refusal = state->refusal;
        return true;
    }

  private:
    Station& station_;
    WebAdminServer* server_ = nullptr;
};

// Returns an empty refusal, meaning success, both when closing and when a command went through.
std::string Station::runWebCommand(const WebCommand& command) {
    if (closing_.load()) return {};
    std::string refusal;
    // A refused address gets the words the desktop and the command line give for it.
    const auto unusable = [&] {
        const char* problem = addressProblem(normalizeAddress(command.text));
        return std::string(problem ? problem : kEmptyServerMessage);
    };
    switch (command.kind) {
        case WebCommand::Kind::StartStop:
            toggleLogging();
            break;
        case WebCommand::Kind::Add:
            switch (addServer(command.text)) {
                case ServerList::AddResult::Added:
                    break;
                case ServerList::AddResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::AddResult::Full:
                    refusal = kListFullMessage;
                    break;
                case ServerList::AddResult::Empty:
                case ServerList::AddResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        case WebCommand::Kind::Edit:
            switch (editServer(command.index, command.text)) {
                case ServerList::EditResult::Edited:
                    break;
                case ServerList::EditResult::Duplicate:
                    refusal = kDuplicateServerMessage;
                    break;
                case ServerList::EditResult::NoSuchRow:
                    refusal = kNoSuchRowMessage;
                    break;
                case ServerList::EditResult::Empty:
                case ServerList::EditResult::Invalid:
                    refusal = unusable();
                    break;
            }
            break;
        // Delete and Default leave the refusal empty whatever they do.
        case WebCommand::Kind::Delete:
            removeServer(command.index);
            break;
        case WebCommand::Kind::Default:
            setDefaultServer(command.index);
            break;
    }
    // The page the browser is sent back to shows the change.
    publishNow();
    return refusal;
}

bool Station::startWebService() {
    const AppSettings s = settings();
    // The whole start runs under webMutex_, so the getters below see either the old state or the
    // new one.
    std::lock_guard lock(webMutex_);
    if (webServer_) webServer_->shutdown();
    webError_.clear();
    // Port 0 means the service is off. The same holds while closing; both count as success.
    if (s.WebAdminPort == 0 || closing_.load()) {
        setWebStatus("Disabled");
        return true;
    }
    // A port outside 0..65535 fails here, before any server is made.
    if (s.WebAdminPort < 0 || s.WebAdminPort > 65535) {
        webError_ = "port " + std::to_string(s.WebAdminPort) + " is not a TCP port";
        setWebStatus("Socket Error");
        return false;
    }
    // The host and the server are each made once and kept across restarts. The server gets its log
    // folder and bind address only then.
    if (!webHost_) webHost_ = std::make_shared<WebHostImpl>(*this);
    if (!webServer_) {
        webServer_ = std::make_shared<WebAdminServer>(*webHost_);
        webHost_->setServer(webServer_.get());
        webServer_->setLogDir(options_.stationDir);
        webServer_->setBindAddress(options_.webBindAddress);
    }
    // The media folder is looked at afresh at each start, so a changed one is taken then.
    std::string mediaRoot = options_.webMediaRoot;
    // A media root from the options wins. Only without one is the folder loaded from the station
    // directory, and only that load sets mediaStatus_, which is cleared first.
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
    // The user count comes from the server's own connection stats right after it starts.
    std::snprintf(status, sizeof status, "Enabled (%d users)", webServer_->stats().connections);
    setWebStatus(status);
    return true;
}

void Station::stopWebService() {
    std::lock_guard lock(webMutex_);
    // The status is set to Disabled only when shutdown reports that it stopped something.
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
    // Gives 0 when there is no server or it is not running.
    return webServer_ && webServer_->running() ? webServer_->boundPort() : 0;
}

WebHost& Station::webHost() {
    std::lock_guard lock(webMutex_);
    // Made here on first use when the web service has not been started yet; startWebService then
    // reuses it.
    if (!webHost_) webHost_ = std::make_shared<WebHostImpl>(*this);
    return *webHost_;
}

int Station::webClientCount() const {
    std::lock_guard lock(webMutex_);
    // Gives 0 when there is no server or it is not running.
    return webServer_ && webServer_->running() ? webServer_->stats().clientCount : 0;
}

}  // namespace zarnik
