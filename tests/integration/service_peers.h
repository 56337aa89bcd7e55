#pragma once

// Real peers of the publishers on loopback: PHP's built-in web server running scripts from a
// folder, and pyftpdlib as the FTP server. Each starts on a free port, returns once the port
// answers, and is stopped by its destructor.
//
//   PhpPeer php;
//   ASSERT_TRUE(php.start(&error)) << error;   // serves php.root(), examples copied in
//   FtpPeer ftp;
//   ASSERT_TRUE(ftp.start("user", "pw", &error)) << error;  // writable root ftp.root()

#include <filesystem>
#include <string>

#include "integration/icecast_fixture.h"

namespace zarnik::service_peers {

using icecast_peer::ChildProcess;
using icecast_peer::TempDir;

class PhpPeer {
  public:
    PhpPeer() : dir_("zarnik-php-") {}
    // Serves a folder holding copies of the examples (unless `withExamples` is false).
    bool start(std::string* error, bool withExamples = true);
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + address() + "/" + path; }
    std::filesystem::path root() const { return dir_.path() / "www"; }
    // Adds a script of the test's own.
    void write(const std::string& name, const std::string& text) const;
    std::string log() const;

  private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

class FtpPeer {
  public:
    FtpPeer() : dir_("zarnik-ftp-") {}
    bool start(const std::string& user, const std::string& password, std::string* error);
    int port() const { return port_; }
    std::filesystem::path root() const { return dir_.path() / "root"; }
    std::string log() const;

  private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// The whole file, or empty.
std::string slurp(const std::filesystem::path& file);

}  // namespace zarnik::service_peers
