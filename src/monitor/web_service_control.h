#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "model/app_settings.h"
#include "web/web_host.h"

namespace zarnik {

class Station;
class WebAdminServer;

// Starts and stops the station's web service, and is the web service's way into the station:
// it reads the published snapshot and the settings, and queues commands on the station thread.
// The service is made at its first start and kept (with its counters and visitors) for the life
// of the station. Any thread; its own mutex guards the service and what the last start found.
class WebServiceControl {
  public:
    explicit WebServiceControl(Station& station);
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

    Station& station_;
    mutable std::mutex mutex_;
    std::shared_ptr<Host> host_;
    std::shared_ptr<WebAdminServer> server_;
    std::string mediaStatus_;
    std::string error_;
};

}  // namespace zarnik
