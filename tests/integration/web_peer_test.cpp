// Two headless stations on loopback: one serves its pages and XML document (read with curl and
// validated with xmllint), the other monitors it as a peer through "/znk.xml".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/query_socket.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::shell;
using test::waitFor;
using Ms = std::chrono::milliseconds;

// A headless station in its own directory, with settings and a list written before it starts.
class Daemon {
  public:
    Daemon(const fs::path& root, const std::string& name, const std::string& ini,
           const std::vector<std::string>& servers)
        : dir_(root / name) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "znk.ini") << "[Configuration]\n" << ini;
        std::ofstream pls(root / (name + ".pls"));
        pls << "[playlist]\n";
        for (std::size_t i = 0; i < servers.size(); ++i)
            pls << "File" << i + 1 << "=http://" << servers[i] << "\n";
        pls << "NumberOfEntries=" << servers.size() << "\nVersion=2\n";
        pls.close();
        ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
        test::spawnLogged({ZARNIK_BINARY, "--dir", dir_.string(), "--headless",
                           (root / (name + ".pls")).string()},
                          root / (name + ".out"), root / (name + ".err"), pid_);
        out_ = root / (name + ".out");
    }
    ~Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, Ms(20000))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    std::string out() const { return readFile(out_); }
    std::string query(const std::string& q) const {
        std::string reply;
        sendStationRequest(dir_, q, reply, nullptr);
        return reply;
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_, out_;
    pid_t pid_ = -1;
};

TEST(WebPeers, OneStationMonitorsAnotherThroughItsXmlDocument) {
    test::TempDir root("zarnik-peers-");
    test::StreamSim sim(
        "shoutcast listeners=12 max=100 bitrate=128 name=\"Peer <Radio> & Co\" "
        "song=\"Tom & Jerry <Live>\"\n");

    const int portB = test::freeLoopbackPort();
    // B asks for its web user and password on every page; a peer reads it with them (the
    // probe asks for credentials while it has no password).
    Daemon b(root.path, "b",
             "WebAdminPort=" + std::to_string(portB) +
                 "\nWebAdminUser=cGVlcg==\nWebAdminPass=czNjcmV0\nSos=TRUE\nTouchInterval=2\n",
             {sim.address(0)});
    const std::string url = "-u peer:s3cret http://127.0.0.1:" + std::to_string(portB);
    ASSERT_TRUE(waitFor([&] {
        return b.out().find("Web service on http://") != std::string::npos &&
               b.out().find(":" + std::to_string(portB) + "/") != std::string::npos;
    })) << b.out();
    EXPECT_EQ(b.out().find("refuses every change"), std::string::npos);
    EXPECT_NE(shell("curl -s -i http://127.0.0.1:" + std::to_string(portB) + "/")
                  .second.find("401 Authorization Required"),
              std::string::npos);

    // The pages as curl sees them, once the first tick has copied the checked server.
    ASSERT_TRUE(waitFor([&] {
        return shell("curl -s " + url + "/index.html").second.find("Peer &lt;Radio&gt; &amp; Co") !=
               std::string::npos;
    })) << shell("curl -s -i " + url + "/index.html").second;
    const auto [headRc, head] = shell("curl -s -i " + url + "/listen.pls");
    EXPECT_NE(head.find("Content-Type: audio/x-scpls"), std::string::npos);
    EXPECT_NE(head.find("File1=http://" + sim.address(0)), std::string::npos);

    // The document validates against its own DTD, in both forms.
    for (const char* query : {"", "?format=y"}) {
        const auto [rc, messages] =
            shell("curl -s " + url + "/znk.xml" + query + " | xmllint --valid --noout - 2>&1");
        EXPECT_EQ(rc, 0) << query << messages;
    }

    // Station A lists B and reads it as a peer instance.
    const int portA = test::freeLoopbackPort();
    const std::string peer = "127.0.0.1:" + std::to_string(portB);
    fs::create_directories(root.path / "a" / "logs");  // the daily log is written when it exists
    Daemon a(root.path, "a",
             "WebAdminPort=" + std::to_string(portA) + "\nSos=TRUE\nTouchInterval=2\n[AuthList]\n" +
                 peer + "_USER=peer\n" + peer + "_PASS=s3cret\n",
             {peer});
    ASSERT_TRUE(waitFor([&] { return a.query("query 102 -1").rfind("ok 12", 0) == 0; }, Ms(60000)))
        << a.out() << "\nquery: " << a.query("query 102 -1");
    EXPECT_TRUE(waitFor([&] {
        return a.out().find("refuses every change until a password is set") != std::string::npos;
    }));
    // A's own document (behind the built-in password) shows B as a peer with its figures.
    // (Polled: between checks the row shows "Checking..." while the probe runs.)
    std::string xmlA;
    EXPECT_TRUE(waitFor(
        [&] {
            xmlA =
                shell("curl -s -u :BNqNfpRs http://127.0.0.1:" + std::to_string(portA) + "/znk.xml")
                    .second;
            return xmlA.find("<status>Online</status>") != std::string::npos;
        },
        Ms(30000)))
        << xmlA;
    EXPECT_NE(xmlA.find("<type>Zarnik v1.1.1</type>"), std::string::npos) << xmlA;
    EXPECT_NE(xmlA.find("<listeners>12</listeners>"), std::string::npos) << xmlA;
    EXPECT_NE(xmlA.find("<status>Online</status>"), std::string::npos) << xmlA;
    // B's escaped texts are decoded once on reading and escaped once on writing: the
    // document, the page and the daily log of A show what B's server holds.
    EXPECT_NE(xmlA.find("<description>Peer &lt;Radio&gt; &amp; Co</description>"),
              std::string::npos)
        << xmlA;
    EXPECT_NE(xmlA.find("<default_song>Tom &amp; Jerry &lt;Live&gt;</default_song>"),
              std::string::npos)
        << xmlA;
    EXPECT_EQ(xmlA.find("&amp;amp;"), std::string::npos) << xmlA;
    const std::string pageA =
        shell("curl -s -u :BNqNfpRs http://127.0.0.1:" + std::to_string(portA) + "/index.html")
            .second;
    EXPECT_NE(pageA.find("Tom &amp; Jerry &lt;Live&gt;"), std::string::npos) << pageA;
    EXPECT_EQ(pageA.find("&amp;amp;"), std::string::npos) << pageA;
    std::string log;
    EXPECT_TRUE(waitFor(
        [&] {
            log.clear();
            for (const auto& f : fs::directory_iterator(a.dir() / "logs"))
                log += readFile(f.path());
            return log.find("[CS: Tom & Jerry <Live>]") != std::string::npos;
        },
        Ms(30000)))
        << log;
}

// An instance left at its default web user (empty) and a password can be read as a peer: the
// probe takes a kept password with an empty user name.
TEST(WebPeers, APeerWithTheDefaultEmptyWebUserIsRead) {
    test::TempDir root("zarnik-peers-");
    test::StreamSim sim("shoutcast listeners=7 max=50 bitrate=64\n");
    const int portB = test::freeLoopbackPort();
    Daemon b(root.path, "b",
             "WebAdminPort=" + std::to_string(portB) +
                 "\nWebAdminPass=czNjcmV0czNjcmV0\nSos=TRUE\nTouchInterval=2\n",
             {sim.address(0)});
    const std::string peer = "127.0.0.1:" + std::to_string(portB);
    ASSERT_TRUE(waitFor([&] {
        return shell("curl -s -u :s3crets3cret http://" + peer + "/znk.xml")
                   .second.find("<total_listeners>7</total_listeners>") != std::string::npos;
    })) << b.out();
    const int portA = test::freeLoopbackPort();
    Daemon a(root.path, "a",
             "WebAdminPort=" + std::to_string(portA) + "\nSos=TRUE\nTouchInterval=2\n[AuthList]\n" +
                 peer + "_USER=\n" + peer + "_PASS=s3crets3cret\n",
             {peer});
    EXPECT_TRUE(waitFor([&] { return a.query("query 102 -1").rfind("ok 7", 0) == 0; }, Ms(60000)))
        << a.out() << "\nquery: " << a.query("query 102 -1");
}

// A parent station over two child stations, sampled through many of its checks: a row being
// checked keeps its last reading, so neither the parent's totals nor its rows ever fall.
TEST(WebPeers, AParentsFiguresNeverDipWhileItChecksItsChildren) {
    test::TempDir root("zarnik-parent-");
    test::StreamSim sim("shoutcast listeners=7000 max=9000 bitrate=128\n");
    const std::string credentials = "\nWebAdminUser=cGVlcg==\nWebAdminPass=czNjcmV0\n";
    const int portB = test::freeLoopbackPort();
    Daemon b(root.path, "b",
             "WebAdminPort=" + std::to_string(portB) + credentials + "Sos=TRUE\nTouchInterval=2\n",
             {sim.address(0)});
    const int portC = test::freeLoopbackPort();
    Daemon c(root.path, "c",
             "WebAdminPort=" + std::to_string(portC) + credentials + "Sos=TRUE\nTouchInterval=2\n",
             {sim.address(0)});
    const int portA = test::freeLoopbackPort();
    std::string ini = "WebAdminPort=" + std::to_string(portA) +
                      "\nWebAdminAuthorizeAll=FALSE\nSos=TRUE\nTouchInterval=1\n[AuthList]\n";
    std::vector<std::string> children;
    for (const int port : {portB, portC}) {
        children.push_back("127.0.0.1:" + std::to_string(port));
        ini += children.back() + "_USER=peer\n" + children.back() + "_PASS=s3cret\n";
    }
    Daemon a(root.path, "a", ini, children);
    ASSERT_TRUE(waitFor([&] { return a.query("query 102 -1") == "ok 14000"; }, Ms(60000)))
        << a.out() << "\nquery: " << a.query("query 102 -1");

    // Each check of the parent reads both children; sample through many of them.
    auto checks = [&] {
        const std::string status = a.query("status");
        const std::size_t at = status.find("checks=");
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 7);
    };
    const int checksBefore = checks();
    int samples = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        const std::string total = a.query("query 102 -1");
        const std::string rows[] = {a.query("query 102 0"), a.query("query 102 1")};
        const std::string xml = test::get(portA, "/znk.xml");
        ASSERT_EQ(total, "ok 14000") << "sample " << samples;
        for (const std::string& row : rows) ASSERT_EQ(row, "ok 7000") << "sample " << samples;
        ASSERT_NE(xml.find("<total_listeners>14000</total_listeners>"), std::string::npos)
            << "sample " << samples << "\n"
            << xml;
        ASSERT_EQ(xml.find("<listeners>0</listeners>"), std::string::npos)
            << "sample " << samples << "\n"
            << xml;
        ++samples;
        std::this_thread::sleep_for(Ms(25));
    }
    EXPECT_GT(samples, 100);
    // The parent did check its children all along.
    EXPECT_GE(checks() - checksBefore, 5) << a.query("status");
}

// A server that takes connections and never answers sits in "Checking..." with no figures for
// most of every cycle; listeners must never be sent to it, while the live server is offered.
TEST(WebPeers, TheListenPlaylistNeverOffersASilentServer) {
    test::TempDir root("zarnik-listen-");
    test::StreamSim sim("shoutcast listeners=50 max=100 bitrate=128 name=Live\n");
    test::LoopbackServer silent(test::Reply::silent());
    const std::string dead = "127.0.0.1:" + std::to_string(silent.port());
    const int port = test::freeLoopbackPort();
    Daemon d(root.path, "d",
             "WebAdminPort=" + std::to_string(port) + "\nSos=TRUE\nTouchInterval=2\n",
             {dead, sim.address(0)});
    const std::string url = "-u :BNqNfpRs http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(waitFor(
        [&] {
            return shell("curl -s " + url + "/listen.pls").second.find(sim.address(0)) !=
                   std::string::npos;
        },
        Ms(60000)))
        << d.out();

    // Three whole cycles of samples: each cycle holds the silent server under check until its
    // probe gives up.
    auto checks = [&] {
        const std::string status = d.query("status");
        const std::size_t at = status.find("checks=");
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 7);
    };
    const int checksBefore = checks();
    int offered = 0, samples = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < until) {
        const std::string pls = shell("curl -s " + url + "/listen.pls").second;
        ++samples;
        EXPECT_EQ(pls.find(dead), std::string::npos) << pls;
        if (pls.find("File1=http://" + sim.address(0) + "\n") != std::string::npos) ++offered;
        std::this_thread::sleep_for(Ms(100));
    }
    EXPECT_GT(offered, 0) << samples;
    // The samples did span whole cycles of checks of the silent server.
    EXPECT_GE(checks() - checksBefore, 2) << d.query("status");
    // The silent server is still listed, and by number it is still offered.
    EXPECT_NE(shell("curl -s " + url + "/listen.pls?s=0").second.find("File1=http://" + dead),
              std::string::npos);
}

}  // namespace
}  // namespace zarnik
