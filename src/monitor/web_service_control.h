#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/app_settings.h"
#include "model/station_snapshot.h"
#include "monitor/station_view.h"
#include "web/web_host.h"

namespace zarnik {

class WebAdminServer;

// What the web service's control needs of the station.
class WebControlHost {
  public:
    virtual ~WebControlHost() = default;
    virtual SnapshotPtr snapshot() const = 0;         // settings included
    virtual void post(std::function<void()> fn) = 0;  // onto the station thread
    // Runs a web command on the station thread; the station's reason when it refused it.
    virtual std::string runWebCommand(const WebCommand& command) = 0;
    virtual bool closing() const = 0;
    virtual void setServiceWord(ServiceKind kind, const std::string& word, bool progress) = 0;
};

// Where the web service listens and keeps its files.
struct WebControlOptions {
    std::filesystem::path stationDir;  // the web service's log goes here; empty: none
    std::string bindAddress;           // empty: every interface
    std::string mediaRoot;             // empty: the one the station directory names
};

// Starts and stops the station's web service, and is the web service's way into the station:
// it reads the published snapshot and the settings, and queues commands on the station thread.
// The service is made at its first start and kept (with its counters and visitors) for the life
// of the station. Any thread; its own mutex guards the service and what the last start found.
// It sees the station only through its WebControlHost.
class WebServiceControl {
  public:
    WebServiceControl(WebControlHost& host, WebControlOptions options);
    ~WebServiceControl();
    WebServiceControl(const WebServiceControl&) = delete;
    WebServiceControl& operator=(const WebServiceControl&) = delete;

    // (Re)starts the service on the settings' WebAdminPort, or leaves it stopped for port 0, and
    // sets the station's web status word. False when it could not listen; error() says why.
    bool start(const AppSettings& settings);
    void stop();
    std::string error() const;
    int port() const;  // 0 while stopped
    std::string mediaStatus() const;
    int clientCount() const;
    WebHost& host();

  private:
    class Host;

    WebControlHost& station_;
    const WebControlOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<Host> host_;
    std::shared_ptr<WebAdminServer> server_;
    std::string mediaStatus_;
    std::string error_;
};

}  // namespace zarnik
