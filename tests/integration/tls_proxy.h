#pragma once

// nginx on a free loopback port, ending TLS with a certificate made for "localhost" by the
// fixture (`openssl req`) and passing the bytes on to a plain peer unchanged:
//
//   TlsProxy proxy;
//   ASSERT_TRUE(proxy.start(peer.port(), &error)) << error;   // https://localhost:proxy.port()
//   ... TlsCaFile = proxy.certificate()

#include <filesystem>
#include <string>

#include "integration/icecast_fixture.h"

namespace zarnik::icecast_peer {

// key.pem and cert.pem in `dir`: a self-signed certificate for "localhost".
bool makeLocalhostCertificate(const std::filesystem::path& dir, std::string* error);

class TlsProxy {
  public:
    bool start(int targetPort, std::string* error);
    int port() const { return port_; }
    std::string certificate() const { return (dir_.path() / "cert.pem").string(); }

  private:
    bool listening() const;

    TempDir dir_{"zarnik-nginx-"};
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace zarnik::icecast_peer
