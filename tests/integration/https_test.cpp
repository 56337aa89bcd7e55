// `zarnik probe https://...` against a real Icecast 2 behind nginx, which ends TLS with a
// certificate this test makes (`openssl req`) and passes the bytes on to Icecast unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "integration/icecast_fixture.h"
#include "integration/json_reader.h"
#include "integration/tls_proxy.h"

namespace zarnik::icecast_peer {
namespace {

using namespace std::chrono_literals;

struct Probed {
    ProgramResult run;
    json::Value result;

    std::string field(const std::string& name) const {
        const json::Value* v = result.get(name);
        return v && v->kind == json::Value::Kind::String ? v->text : "<missing " + name + ">";
    }
    std::string statusCell() const {
        const json::Value* v = result.get("cells");
        return v && v->items.size() > 3 ? v->items[3].text : "<no cells>";
    }
    std::string describe() const { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }
};

// One `zarnik probe ADDRESS --json` in a fresh station whose znk.ini holds `configuration`
// lines and the admin credentials of ADDRESS.
Probed probe(const std::string& address, const IcecastPeer& icecast,
             const std::string& configuration = "", const std::string& stationCa = "") {
    TempDir station("zarnik-station-");
    if (!stationCa.empty()) std::filesystem::copy_file(stationCa, station.path() / "radio-ca.pem");
    {
        std::ofstream ini(station.path() / "znk.ini");
        ini << "[Configuration]\nTouchInterval=10\nWebAdminPort=0\n" << configuration;
        ini << "[AuthList]\n"
            << address << "_USER=" << icecast.adminUser() << "\n"
            << address << "_PASS=" << icecast.adminPassword() << "\n";
    }
    Probed p;
    p.run = runProgram(
        {ZARNIK_BINARY, "--dir", station.path().string(), "probe", address, "--json"}, 60s);
    if (auto v = json::Reader::parse(p.run.out)) p.result = std::move(*v);
    return p;
}

TEST(HttpsProbe, ReadsIcecastBehindTlsAsOverPlainHttp) {
    IcecastPeer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start({}, &error)) << error;
    TlsProxy proxy;
    ASSERT_TRUE(proxy.start(icecast.port(), &error)) << error;

    const Probed plain = probe(icecast.address(), icecast);
    ASSERT_EQ(plain.field("status"), "Online") << plain.describe();

    const std::string address =
        "https://localhost:" + std::to_string(proxy.port()) + "/" + icecast.options().mount;
    const Probed tls = probe(address, icecast, "TlsCaFile=" + proxy.certificate() + "\n");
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
    const Probed relative =
        probe(address, icecast, "TlsCaFile=radio-ca.pem\n", proxy.certificate());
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
        const Probed p = probe(c.address, icecast, c.configuration);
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
