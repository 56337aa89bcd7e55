#pragma once

// A web server on loopback over a host whose snapshot, history and settings the test sets; the
// raw HTTP client is in support/http_client.h.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/text.h"
#include "support/fake_web_host.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/web_admin_server.h"

namespace zarnik::test {

inline ServerEntry server(std::string address, std::string status = "Online",
                          std::string listeners = "", std::string max = "") {
    ServerEntry e;
    e.address = std::move(address);
    e.status = std::move(status);
    e.listeners = Figure::read(listeners);
    e.maxListeners = Figure::read(max);
    return e;
}

// A web server over a fake host, listening on a free loopback port.
struct WebFixture {
    TempDir dir{"zarnik-web-"};
    FakeWebHost host;
    WebAdminServer server{host};

    explicit WebFixture(int timeoutMs = 30000) {
        server.setLogDir(dir.path);
        server.setBindAddress("127.0.0.1");
        server.start("", "/index.html", 0, timeoutMs);
    }
    int port() const { return server.boundPort(); }
};

}  // namespace zarnik::test
