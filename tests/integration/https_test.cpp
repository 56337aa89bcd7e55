// `zarnik probe https://...` against a real Icecast 2 behind nginx, which ends TLS with a
// certificate this test makes (`openssl req`) and passes the bytes on to Icecast unchanged.
#include <gtest/gtest.h>

#include <string>

#include "integration/icecast_fixture.h"
#include "integration/probe_once.h"
#include "integration/tls_proxy.h"

namespace zarnik::icecast_peer {
namespace {

using namespace std::chrono_literals;

TEST(HttpsProbe, ReadsIcecastBehindTlsAsOverPlainHttp) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({}, &error)) << error;
    TlsProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const Probed plain =
        probe(icecast.address(), {.authList = credentials(icecast.address(), icecast)});
    ASSERT_EQ(plain.field("status"), "Online") << plain.describe();

    const std::string address =
        "https://localhost:" + std::to_string(proxy.port()) + "/" + icecast.options().mount;
    const Probed tls = probe(address, {.configuration = "TlsCaFile=" + proxy.certificate() + "\n",
                                       .authList = credentials(address, icecast)});
    EXPECT_EQ(tls.run.exitCode, 0) << tls.describe();
    EXPECT_EQ(tls.field("status"), "Online") << tls.describe();
    EXPECT_EQ(tls.field("serverType"), "Icecast2");
    for (const char* name : {"bitrate", "description", "currentSong"}) {
        EXPECT_EQ(tls.field(name), plain.field(name)) << name << "\n" << tls.describe();
    }
    // The one listener, and up to two more while Icecast's statistics still count each probe's
    // own first request to the mount.
    const std::string listeners = tls.field("listeners");
    EXPECT_TRUE(listeners == "1" || listeners == "2" || listeners == "3") << tls.describe();
    EXPECT_EQ(tls.statusCell(), "Online");

    // A relative CA file lies in the station directory, wherever the program was started.
    const Probed relative = probe(address, {.configuration = "TlsCaFile=radio-ca.pem\n",
                                            .authList = credentials(address, icecast),
                                            .caFile = proxy.certificate()});
    EXPECT_EQ(relative.field("status"), "Online") << relative.describe();
}

TEST(HttpsProbe, AnUntrustedCertificateGivesAClearStatusAndNoData) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({.listener = false}, &error)) << error;
    TlsProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const std::string port = std::to_string(proxy.port());
    struct Case {
        const char* name;
        std::string address, configuration, statusCell;
    } cases[] = {
        {"no CA file named", "https://localhost:" + port + "/stream", "",
         "Offline (TLS: certificate not trusted)"},
        // Trusted, but issued for a name, not for the address asked for.
        {"another name", "https://127.0.0.1:" + port + "/stream",
         "TlsCaFile=" + proxy.certificate() + "\n",
         "Offline (TLS: certificate names another host)"},
        {"CA file missing", "https://localhost:" + port + "/stream",
         "TlsCaFile=/nonexistent/ca.pem\n", "Offline (TLS: CA file not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probed p = probe(c.address, {.configuration = c.configuration,
                                           .authList = credentials(c.address, icecast)});
        EXPECT_EQ(p.statusCell(), c.statusCell) << p.describe();
        EXPECT_EQ(p.field("status"), "Offline");
        EXPECT_EQ(p.field("lastError"), c.statusCell.substr(9, c.statusCell.size() - 10));
        EXPECT_EQ(p.field("listeners"), "");
        EXPECT_EQ(p.field("description"), "");
        EXPECT_EQ(p.field("currentSong"), "");
    }
}

}  // namespace
}  // namespace zarnik::icecast_peer
