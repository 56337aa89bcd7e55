// Every server kind and every way a probe ends, against the simulated servers of streamsim.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "probe/probe_test_host.h"
#include "support/streamsim.h"

namespace zarnik {
namespace {

using test::cell;
using test::StreamSim;
using test::TestProbeHost;

// Server n of the run is line n.
const char* kServers =
    R"(shoutcast listeners=12 max=100 bitrate=128 name="Zed FM" song="Band - Tune"
shoutcast preamble="<title>Best of 80s listeners (live)</title>"
shoutcast-nosource
shoutcast2
steamcast path=live name="Rock &#38; Roll"
icecast1
icecast2 path=stream listeners=3
nanocaster user=member password=pw name="Zed Live"
live365
zarnik listeners=17 name="Peer FM" bitrate=64
other
redirect target=@0
redirect target=@13
redirect target=@21
silent
close
reset
slow delay=2
http11 path=live
redirect target=@20
shoutcast listeners=5 max=9
redirect target=@13
icecast2 path=stream hidden=1
redirect target=@24
dnas2 user=admin password=secret
redirect target=@26
icecast2 hidden=1 user=admin password=secret
)";

// One StreamSim runs every kServers line for the whole suite; server n listens at address(n).
class ProbeStreamsim : public testing::Test {
  protected:
    static void SetUpTestSuite() { sim_ = std::make_unique<StreamSim>(kServers); }
    static void TearDownTestSuite() { sim_.reset(); }
    static std::unique_ptr<StreamSim> sim_;

    // A host whose AuthList knows the simulator's credentials for the servers that need them.
    static void prepare(TestProbeHost& host) {
        host.live365 = sim_->address(8);
        // Stores both keys for server i. The suffix is part of the key because the row's address
        // includes the mount path.
        auto auth = [&](std::size_t i, const std::string& suffix, const char* user,
                        const char* pass) {
            host.setAuth(sim_->address(i) + suffix + "_USER", user);
            host.setAuth(sim_->address(i) + suffix + "_PASS", pass);
        };
        // Server 6 is keyed with its mount path; servers 7 and 9 are keyed by their bare address.
        auth(6, "/stream", "admin", "hackme");
        auth(7, "", "member", "pw");
        auth(9, "", "admin", "admin");
    }
};
std::unique_ptr<StreamSim> ProbeStreamsim::sim_;

TEST_F(ProbeStreamsim, EveryKind) {
    // The song every row below shows when its simulator line sets none.
    const std::string song = "The Simulators - Loopback Blues";
    // Cases worth a note: server 4's name "Rock &#38; Roll" comes out decoded. Servers 6 and 9 set
    // no max, so capacity equals listeners (3/3, 17/17). Servers 5 and 10 end with a status naming
    // what they are.
    struct Case {
        std::size_t server;
        const char* suffix;
        std::string serverType, status;
        int icon;
        std::string listeners, description, song;
    } cases[] = {
        {0, "", "SHOUTcast", "Online", kIconShoutcast, "12/100", "Zed FM", "Band - Tune"},
        // The capacity is read after the first " of " of the whole reply, wherever it stands.
        {1, "", "SHOUTcast", "Online", kIconShoutcast, "12/80s", "Streamsim Radio", song},
        {2, "", "SHOUTcast", "Offline (No Source!)", kIconShoutcast, "", "", ""},
        {3, "", "SHOUTcast Distributed Network Audio Server/Linux v1.9.8",
         "Unsupported SHOUTcast Server! (SHOUTcast Distributed Network Audio Server/Linux v1.9.8)",
         kIconShoutcast, "", "", ""},
        {4, "/live", "Steamcast", "Online", kIconSteamcast, "12/100", "Rock & Roll", song},
        {5, "", "Icecast1", "Icecast 1.x Not Supported", kIconIcecast, "", "", ""},
        {6, "/stream", "Icecast2", "Online", kIconIcecast, "3/3", "Streamsim Radio", song},
        {7, "", "Live365", "Online", kIconLive365, "12/100", "Zed Live", song},
        {9, "", "Zarnik/1.1.1 (Linux)", "Online", kIconPeer, "17/17", "Peer FM", song},
        {10, "", "Apache/2.4.57", "Unsupported Server! (Apache/2.4.57)", kIconNone, "", "", ""},
        // A status document with an HTTP/1.1 status line is as good as one with HTTP/1.0.
        {18, "/live", "Steamcast", "Online", kIconSteamcast, "12/100", "Streamsim Radio", song},
    };
    for (const Case& c : cases) {
        std::string address = sim_->address(c.server) + c.suffix;
        SCOPED_TRACE(address + " (server " + std::to_string(c.server) + ")");
        TestProbeHost host;
        // A fresh host per case, loaded with the stored credentials so that no case has to ask.
        prepare(host);
        RowView v = test::probe(host, host.add(address));
        EXPECT_EQ(v.entry.serverType, c.serverType);
        EXPECT_EQ(cell(v, Column::Status), c.status);
        EXPECT_EQ(v.entry.status, c.status == "Online" ? "Online" : "Offline");
        EXPECT_EQ(v.icon, c.icon);
        EXPECT_EQ(cell(v, Column::Listeners), c.listeners);
        EXPECT_EQ(cell(v, Column::Description), c.description);
        EXPECT_EQ(v.entry.currentSong, c.song);
        EXPECT_EQ(v.entry.probeState, "");
        // Zero questions confirms that prepare's credentials were enough for the guarded servers
        // 6, 7 and 9.
        EXPECT_EQ(host.asked(), 0);
    }
}

// Each case names one way a probe ends and what the row shows afterwards.
TEST_F(ProbeStreamsim, EveryExit) {
    struct Case {
        const char* name;
        // setup adds the row to probe, and may first add another row to provoke a duplicate.
        std::function<RowHandle(TestProbeHost&)> setup;
        // Server 17 answers after delay=2. With touch 1 it times out, and with 5 it comes back
        // Online, so the wait follows the touch interval.
        int touch;
        std::string status, lastError;
    } cases[] = {
        {"E3", [](TestProbeHost& h) { return h.add("no-such-host.invalid:8000"); }, 5,
         "Error Resolving Server", ""},
        {"E4", [](TestProbeHost& h) { return h.add("127.0.0.1:1"); }, 5,
         "Offline (Connection Failed)", "Connection Failed"},
        {"E5", [](TestProbeHost& h) { return h.add(sim_->address(14)); }, 1, "Offline (Timed Out)",
         "Connection Timed Out"},
        {"slower than the touch interval",
         [](TestProbeHost& h) { return h.add(sim_->address(17)); }, 1, "Offline (Timed Out)",
         "Connection Timed Out"},
        {"slow within the touch interval",
         [](TestProbeHost& h) { return h.add(sim_->address(17)); }, 5, "Online", ""},
        {"D1",
         [](TestProbeHost& h) {
             // The first row takes server 0 under its own address.
             h.add(sim_->address(0));
             // The same port reached as localhost is found to be the same server, so the row is
             // marked Duplicate.
             return h.add("localhost:" + std::to_string(sim_->port(0)));
         },
         5, "Duplicate", ""},
        {"D2",
         [](TestProbeHost& h) {
             h.add(sim_->address(0));
             // Server 11 redirects to server 0, which is already listed, so this row becomes
             // Duplicate.
             return h.add(sim_->address(11));
         },
         5, "Duplicate", ""},
        {"redirect loop of unlisted servers",
         [](TestProbeHost& h) { return h.add(sim_->address(12)); }, 5,
         "Offline (Too Many Redirects)", ""},
        {"closed without a byte", [](TestProbeHost& h) { return h.add(sim_->address(15)); }, 5,
         "Offline (No Source!)", "No Source"},
        {"reset", [](TestProbeHost& h) { return h.add(sim_->address(16)); }, 5,
         "Offline (No Source!)", "No Source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProbeHost host;
        host.touch = c.touch;
        RowView v = test::probe(host, c.setup(host));
        EXPECT_EQ(cell(v, Column::Status), c.status);
        EXPECT_EQ(v.entry.status, c.status == "Online" ? "Online" : "Offline");
        // The failed connection, the timeouts and the missing source set lastError; the other
        // exits leave it empty.
        EXPECT_EQ(v.entry.lastError, c.lastError);
        EXPECT_EQ(v.entry.probeState, "");
        // No exit leaves a trueLocation, not even those that met a redirect.
        EXPECT_EQ(v.entry.trueLocation, "");
    }
}

// Server 19 redirects to server 20, which no row lists. The probe reads server 20 (5 of 9
// listeners) and records it as trueLocation, while the Server cell keeps the listed address.
TEST_F(ProbeStreamsim, RedirectToAnUnlistedServerIsFollowed) {
    TestProbeHost host;
    RowView v = test::probe(host, host.add(sim_->address(19)));
    EXPECT_EQ(v.entry.trueLocation, sim_->address(20));
    EXPECT_EQ(cell(v, Column::Listeners), "5/9");
    EXPECT_EQ(cell(v, Column::Server), sim_->address(19));
}

// prepare is not called here, so no credentials are stored.
TEST_F(ProbeStreamsim, GuardedServersWithoutCredentials) {
    // Nobody to ask: the peer and an Icecast 2 mount missing from the public status end
    // "Unauthorized", Live365 its own "Offline".
    struct Case {
        // Server 22 is an Icecast 2 mount hidden from the public status, 9 is the peer, and 7 is
        // the Live365 row.
        std::size_t server;
        const char* suffix;
        const char* status;
    } cases[] = {{22, "/stream", "Unauthorized"}, {9, "", "Unauthorized"}, {7, "", "Offline"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        TestProbeHost host;
        // Live365 must still reach its lookup server for the row to get as far as asking.
        host.live365 = sim_->address(8);
        RowView v = test::probe(host, host.add(sim_->address(c.server) + c.suffix));
        // Each row is asked once; with no answers queued, the question returns nothing.
        EXPECT_EQ(host.asked(), 1);
        EXPECT_EQ(cell(v, Column::Status), c.status);
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(v.entry.probeState, "");
    }
}

// The row's credentials are its own address's: the server a redirect led to on another port
// never sees them, whatever its kind, and nobody is asked for others.
TEST_F(ProbeStreamsim, CredentialsDoNotFollowARedirectToAnotherPort) {
    // Servers 23 and 25 redirect to 24 and 26, a guarded DNAS 2 and a hidden, guarded Icecast 2 on
    // other ports.
    for (std::size_t server : {23, 25}) {
        SCOPED_TRACE(server);
        TestProbeHost host;
        // The credentials are stored only under the redirecting server's address.
        host.setAuth(sim_->address(server) + "_USER", "admin");
        host.setAuth(sim_->address(server) + "_PASS", "secret");
        RowView v = test::probe(host, host.add(sim_->address(server)));
        // The redirect was followed to the next server.
        EXPECT_EQ(v.entry.trueLocation, sim_->address(server + 1));
        EXPECT_EQ(cell(v, Column::Status), "Unauthorized");
        // The target's refusal ends in "Unauthorized" without asking for its own credentials.
        EXPECT_EQ(host.asked(), 0);
        const auto seen = sim_->requests(sim_->port(server + 1));
        ASSERT_FALSE(seen.empty());
        // Every request the target received, not just the last, had no Authorization header.
        for (const auto& r : seen) EXPECT_EQ(r.authorization, "") << r.line;
    }
}

}  // namespace
}  // namespace zarnik
