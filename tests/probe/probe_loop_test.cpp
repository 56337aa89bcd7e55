// The connect-and-ask loop: exits, redirects, short replies, cancellation.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "probe/probe_test_host.h"
#include "support/free_port.h"
#include "support/loopback_server.h"

namespace zarnik {
namespace {

using namespace std::chrono_literals;
using test::cell;
using test::LoopbackServer;
using test::Reply;
using test::TestProbeHost;
using F = ServerEntry::Field;

const std::string kPage =
    "ICY 200 OK\r\n\r\n<font class=default><b>Server is currently up</b>"
    "<font class=default><b>Stream is up at 96 kbps with <B>4 of 50 listeners (4 unique)</b>";

// Gives fields 2..9 (the counts as odd texts) and lastError recognisable values, so the test sees
// which ones an exit empties.
void prefill(const RowHandle& row) {
    std::lock_guard lock(row->listGuard);
    for (int f = F::kServerType; f <= F::kAuthPassword; ++f) {
        row->entry.setFieldText(static_cast<F>(f), "v" + std::to_string(f));
    }
    row->entry.lastError = "old";
    row->cell(Column::Listeners) = "1/2";
    row->cell(Column::Bitrate) = "3 kbps";
}

TEST(ProbeExits, EachExitWritesItsStatusAndEmptiesItsFields) {
    LoopbackServer silent(Reply::silent());
    LoopbackServer redirecting(
        Reply::send("HTTP/1.0 302 Found\r\nLocation: http://" + silent.address() + "/\r\n\r\n"));
    const std::string closed = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());

    struct Case {
        const char* name;
        std::function<RowHandle(TestProbeHost&)> setup;  // returns the row to probe
        const char* status;
        const char* lastError;  // "old": left as it was
        F clearFrom, clearTo;   // emptied besides trueLocation
    } cases[] = {
        {"E3 unresolvable name, reached by redirect",
         [&](TestProbeHost& h) {
             RowHandle r = h.add("127.0.0.1:1");
             std::lock_guard lock(r->listGuard);
             r->entry.trueLocation = "no-such-host.invalid:8000";
             return r;
         },
         "Error Resolving Server", "old", F::kServerType, F::kCurrentSong},
        {"E4 closed port", [&](TestProbeHost& h) { return h.add(closed); },
         "Offline (Connection Failed)", "Connection Failed", F::kListeners, F::kAuthPassword},
        {"E5 silent server", [&](TestProbeHost& h) { return h.add(silent.address()); },
         "Offline (Timed Out)", "Connection Timed Out", F::kListeners, F::kAuthPassword},
        {"D1 name resolving to another row",
         [&](TestProbeHost& h) {
             h.add(silent.address());
             return h.add("localhost:" + silent.portText());
         },
         "Duplicate", "old", F::kServerType, F::kAuthPassword},
        {"D2 redirect to a listed row",
         [&](TestProbeHost& h) {
             h.add(silent.address());
             return h.add(redirecting.address());
         },
         "Duplicate", "old", F::kTrueLocation, F::kTrueLocation},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProbeHost host;
        host.touch = 1;
        RowHandle row = c.setup(host);
        prefill(row);
        RowView v = test::probe(host, row);

        EXPECT_EQ(cell(v, Column::Status), c.status);
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(v.entry.probeState, "");
        EXPECT_EQ(v.entry.lastError, c.lastError);
        EXPECT_EQ(v.entry.trueLocation, "");
        for (int f = F::kServerType; f <= F::kAuthPassword; ++f) {
            bool cleared = f >= c.clearFrom && f <= c.clearTo;
            EXPECT_EQ(v.entry.fieldText(static_cast<F>(f)), cleared ? "" : "v" + std::to_string(f))
                << "field " << f;
        }
        EXPECT_TRUE(host.songs().empty()) << "an early exit hands no song on";
    }
}

TEST(ProbeExits, DuplicateMessagesAndTheDottedRowItself) {
    LoopbackServer server(Reply::send(kPage));
    TestProbeHost host;
    RowHandle dotted = host.add(server.address());
    RowHandle named = host.add("localhost:" + server.portText());
    prefill(named);

    RowView v = test::probe(host, named);
    EXPECT_EQ(cell(v, Column::Description),
              "Resolves to an already existing server duplicates are not allowed");
    EXPECT_EQ(cell(v, Column::Listeners), "");
    EXPECT_EQ(cell(v, Column::Bitrate), "");
    EXPECT_EQ(server.requestCount(), 0u) << "a duplicate is refused before it is asked";

    v = test::probe(host, dotted);
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(cell(v, Column::Listeners), "4/50");

    LoopbackServer redirecting(
        Reply::send("HTTP/1.0 302 Found\r\nLocation: http://" + server.address() + "/\r\n\r\n"));
    RowHandle r = host.add(redirecting.address());
    v = test::probe(host, r);
    EXPECT_EQ(cell(v, Column::Status), "Duplicate");
    EXPECT_EQ(cell(v, Column::Description),
              "Redirection to an already existing server is not allowed");
}

TEST(ProbeLoop, SendsTheRootRequestWithThePathCutAtTheSemicolon) {
    LoopbackServer server(Reply::send(kPage));
    TestProbeHost host;
    test::probe(host, host.add(server.address() + "/live/a;stream.nsv"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /live/a HTTP/1.0\r\nHost: " + server.address() +
                                        "\r\nUser-Agent: Winamp-Mozilla/4.0 (compatible; "
                                        "Zarnik/v1.1.1)\r\nCache-Control: no-cache\r\n\r\n");
}

TEST(ProbeLoop, RedirectIsStoredAndAskedInTheSameProbe) {
    LoopbackServer target(Reply::send(kPage));
    LoopbackServer first(
        Reply::send("HTTP/1.0 302 Found\r\nContent-Type: text/html\r\nLocation: "
                    "http://" +
                    target.address() + "/\r\n\r\n"));
    TestProbeHost host;
    RowHandle row = host.add(first.address());

    RowView v = test::probe(host, row);
    EXPECT_EQ(v.entry.trueLocation, target.address());
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(cell(v, Column::Server), first.address());
    EXPECT_EQ(target.requestCount(), 1u);

    // The next probe goes straight to where the redirect led.
    test::probe(host, row);
    EXPECT_EQ(first.requestCount(), 1u);
    EXPECT_EQ(target.requestCount(), 2u);
}

TEST(ProbeLoop, RedirectsAreBoundedAtFive) {
    for (int redirects : {5, 6}) {
        SCOPED_TRACE(redirects);
        // A server that sends the probe back to itself under another name `redirects` times.
        std::atomic<int> asked{0};
        int port = 0;
        LoopbackServer server([&](const std::string&) {
            if (asked++ < redirects) {
                return Reply::send("HTTP/1.0 302 Found\r\nLocation: http://localhost:" +
                                   std::to_string(port) + "/\r\n\r\n");
            }
            return Reply::send(kPage);
        });
        port = server.port();
        TestProbeHost host;
        RowHandle row = host.add(server.address());
        RowView v = test::probe(host, row);
        if (redirects == 5) {
            EXPECT_EQ(cell(v, Column::Status), "Online");
            EXPECT_EQ(v.entry.trueLocation, "localhost:" + server.portText());
            EXPECT_EQ(asked.load(), 6);
        } else {
            EXPECT_EQ(cell(v, Column::Status), "Offline (Too Many Redirects)");
            EXPECT_EQ(v.entry.status, "Offline");
            EXPECT_EQ(v.entry.trueLocation, "");
            EXPECT_EQ(asked.load(), 6) << "the sixth redirect is not followed";
        }
        EXPECT_EQ(v.entry.probeState, "");
    }
}

TEST(ProbeLoop, ShortRepliesNeverLeaveTheEntryChecking) {
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"closed without a byte", Reply::close()},
        {"reset", Reply::reset()},
        {"stalled after the status line", Reply::hold("HTTP/1.0 200 OK\r\n")},
        {"streaming without end", Reply::stream("ICY 200 OK\r\n\r\n", std::string(4096, 'a'))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.reply);
        TestProbeHost host;
        host.touch = 1;
        RowView v = test::probe(host, host.add(server.address()));
        EXPECT_EQ(v.entry.probeState, "");
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_NE(cell(v, Column::Status), "Checking...");
    }
}

// Runs a probe on its own thread, as the check cycle does.
struct ProbeThread {
    CancelToken cancel;
    std::promise<void> done;
    std::thread thread;
    ProbeThread(TestProbeHost& host, RowHandle row) {
        thread = std::thread([this, &host, row] {
            runProbe(host, row, cancel);
            done.set_value();
        });
    }
    ~ProbeThread() { thread.join(); }
};

// Does what the watchdog does: under the row's guard, cancel and write "Cancelled".
void watchdog(const RowHandle& row, CancelToken& cancel) {
    std::lock_guard lock(row->listGuard);
    cancel.cancel();
    row->cell(Column::Status) = "Cancelled";
    row->entry.probeState.clear();
}

TEST(ProbeCancel, StopsAtOnceAndWritesNothingAfter) {
    LoopbackServer server(Reply::silent());
    TestProbeHost host;
    host.touch = 600;
    RowHandle row = host.add(server.address());
    ProbeThread p(host, row);
    ASSERT_TRUE(server.waitForRequests(1));

    auto start = std::chrono::steady_clock::now();
    watchdog(row, p.cancel);
    int updates = host.updates();
    ASSERT_EQ(p.done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    RowView v = test::snapshot(row);
    EXPECT_EQ(cell(v, Column::Status), "Cancelled");
    EXPECT_EQ(v.entry.probeState, "");
    EXPECT_EQ(v.entry.lastError, "");
    EXPECT_EQ(host.updates(), updates);
}

TEST(ProbeCancel, WakesThePauseBeforeAGuardedRequest) {
    LoopbackServer server([](const std::string&) {
        return Reply::send("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n");
    });
    TestProbeHost host;
    host.pauseMs = 600000;
    RowHandle row = host.add(server.address());
    host.setAuth(server.address() + "_USER", "admin");
    host.setAuth(server.address() + "_PASS", "pw");
    ProbeThread p(host, row);
    // The Icecast2 icon is set just before the pause.
    for (int i = 0; i < 1000 && test::snapshot(row).icon != kIconIcecast; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(test::snapshot(row).icon, kIconIcecast);
    watchdog(row, p.cancel);
    EXPECT_EQ(p.done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cell(test::snapshot(row), Column::Status), "Cancelled");
    EXPECT_EQ(server.requestCount(), 1u) << "the guarded request is never made";
}

TEST(ProbeCancel, ARowEditedMeanwhileGetsNoResultsButIsReleased) {
    std::promise<void> arrived, go;
    std::shared_future<void> goSignal = go.get_future().share();
    LoopbackServer server([&](const std::string&) {
        arrived.set_value();
        goSignal.wait_for(10s);
        return Reply::send(kPage);
    });
    TestProbeHost host;
    RowHandle row = host.add(server.address());
    {
        ProbeThread p(host, row);
        ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);
        ASSERT_EQ(host.list.edit(0, "127.0.0.1:1", false), ServerList::EditResult::Edited);
        go.set_value();
    }
    RowView v = test::snapshot(row);
    EXPECT_EQ(cell(v, Column::Server), "127.0.0.1:1");
    EXPECT_EQ(cell(v, Column::Listeners), "");
    EXPECT_EQ(v.entry.listeners.text(), "");
    EXPECT_EQ(v.entry.probeState, "");
    EXPECT_TRUE(host.songs().empty());
}

// A probe's request ends within the touch interval however the server spreads it out.
TEST(ProbeLoop, EachRequestEndsWithinOneDeadlineAsTimedOut) {
    test::HungListener hung;
    LoopbackServer statusThenTrickle(Reply::trickle("HTTP/1.0 200 OK\r\n", "x", 100ms));
    LoopbackServer headerTrickle(Reply::trickle("ICY 200 OK\r\nicy-", "n", 50ms));
    LoopbackServer held(Reply::hold(kPage));
    struct Case {
        const char* name;
        std::string address;
    } cases[] = {
        {"a byte at a time after the status line", statusThenTrickle.address()},
        {"headers that never end", headerTrickle.address()},
        {"a whole page, then the connection held open", held.address()},
        {"a connect that is never accepted", hung.address()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProbeHost host;
        host.touch = 1;
        RowHandle row = host.add(c.address);
        prefill(row);
        const auto start = std::chrono::steady_clock::now();
        ProbeThread p(host, row);
        if (p.done.get_future().wait_for(15s) != std::future_status::ready) {
            watchdog(row, p.cancel);
            ADD_FAILURE() << "the probe was still running after 15 s";
            continue;
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
        RowView v = test::snapshot(row);
        EXPECT_EQ(cell(v, Column::Status), "Offline (Timed Out)");
        EXPECT_EQ(v.entry.lastError, "Connection Timed Out");
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(v.entry.listeners.text(), "");
        EXPECT_EQ(v.entry.probeState, "");
    }
}

// A redirect target holding control characters or blanks would carry lines of the server's
// choosing to the port it names: it is refused and nothing is sent there.
TEST(ProbeLoop, ARedirectTargetThatCannotGoIntoARequestLineIsRefused) {
    LoopbackServer victim(Reply::send(kPage));
    const std::string to = "http://" + victim.address();
    struct Case {
        const char* name;
        std::string location;
    } cases[] = {
        {"bare line feeds", to + "/x\nSET pwned 1\nQUIT"},
        {"bare carriage return", to + "/x\rSET pwned 1"},
        {"blank", to + "/x SET pwned 1"},
        {"tab", to + "/x\tSET"},
        {"escape", to + "/\x1b[2J"},
        {"delete", to + "/x\x7f"},
        {"blank in the port", "http://127.0.0.1: " + victim.portText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer redirecting(
            Reply::send("HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\n\r\n"));
        TestProbeHost host;
        host.touch = 2;
        RowHandle row = host.add(redirecting.address());
        RowView v = test::probe(host, row);
        EXPECT_EQ(cell(v, Column::Status), "Offline (Invalid Redirect)");
        EXPECT_EQ(v.entry.lastError, "Redirect target holds control characters or blanks");
        EXPECT_EQ(v.entry.status, "Offline");
        EXPECT_EQ(v.entry.trueLocation, "");
        EXPECT_EQ(v.entry.probeState, "");
    }
    EXPECT_EQ(victim.requestCount(), 0u);

    // Blanks after the value are not part of it.
    LoopbackServer redirecting(
        Reply::send("HTTP/1.0 302 Found\r\nLocation: " + to + "/ \t\r\n\r\n"));
    TestProbeHost host;
    RowView v = test::probe(host, host.add(redirecting.address()));
    EXPECT_EQ(cell(v, Column::Status), "Online");
    EXPECT_EQ(v.entry.trueLocation, victim.address());

    // A row address from an older list that holds such bytes is not asked either.
    RowHandle old = host.add("127.0.0.1:1");
    {
        std::lock_guard lock(old->listGuard);
        old->cell(Column::Server) = victim.address() + "/x\nSET pwned 1";
    }
    v = test::probe(host, old);
    EXPECT_EQ(cell(v, Column::Status), "Offline (Invalid Address)");
    EXPECT_EQ(v.entry.status, "Offline");
    EXPECT_EQ(victim.requestCount(), 1u);
}

// The row's credentials belong to the origin of its own address (scheme, host and port): a
// redirect to another port or another host name is followed without them, as curl does without
// --location-trusted, and nobody is asked for others; a redirect within the origin keeps them.
TEST(ProbeLoop, CredentialsStayWithTheRowsOwnOrigin) {
    const std::string authorization = "Authorization: Basic YWRtaW46U3VwM3JTZWNyZXQh\r\n";
    auto hostOf = [](const std::string& request) {
        const std::size_t at = request.find("\r\nHost: ") + 8;
        return request.substr(at, request.find("\r\n", at) - at);
    };
    // A peer whose document needs the password; "/" sends the probe on to "/home" under the
    // name it was asked by, "/renamed" to "/home" under the name "localhost".
    LoopbackServer peer([&](const std::string& request) {
        const std::string host = hostOf(request);
        if (request.rfind("GET / ", 0) == 0)
            return Reply::send("HTTP/1.0 302 Found\r\nLocation: http://" + host + "/home\r\n\r\n");
        if (request.rfind("GET /renamed ", 0) == 0)
            return Reply::send("HTTP/1.0 302 Found\r\nLocation: http://localhost:" +
                               host.substr(host.find(':') + 1) + "/home\r\n\r\n");
        if (request.rfind("GET /znk.xml ", 0) != 0)
            return Reply::send("HTTP/1.0 200 OK\r\nServer: Zarnik/1.1.1 (Linux)\r\n\r\n");
        if (request.find(authorization) == std::string::npos)
            return Reply::send(
                "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Zarnik\"\r\n\r\n");
        return Reply::send(
            "HTTP/1.0 200 OK\r\n\r\n<zarnik><total_listeners>9</total_listeners>"
            "<bitrate>64</bitrate></zarnik>");
    });
    LoopbackServer elsewhere(
        Reply::send("HTTP/1.0 302 Found\r\nLocation: http://" + peer.address() + "/home\r\n\r\n"));
    struct Case {
        const char* name;
        std::string address, trueLocation;
        bool credentialsGo;
    } cases[] = {
        {"same origin", peer.address(), peer.address() + "/home", true},
        {"another port", elsewhere.address(), peer.address() + "/home", false},
        {"another host name", peer.address() + "/renamed", "localhost:" + peer.portText() + "/home",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t peerBefore = peer.requestCount();
        const std::size_t elsewhereBefore = elsewhere.requestCount();
        TestProbeHost host;
        host.setAuth(c.address + "_USER", "admin");
        host.setAuth(c.address + "_PASS", "Sup3rSecret!");
        RowView v = test::probe(host, host.add(c.address));
        EXPECT_EQ(v.entry.trueLocation, c.trueLocation);
        EXPECT_EQ(cell(v, Column::Status), c.credentialsGo ? "Online" : "Unauthorized");
        EXPECT_EQ(host.asked(), 0);
        // What this probe sent to either server.
        std::vector<std::string> seen = peer.requests();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(peerBefore));
        const std::vector<std::string> redirected = elsewhere.requests();
        seen.insert(seen.end(), redirected.begin() + static_cast<std::ptrdiff_t>(elsewhereBefore),
                    redirected.end());
        ASSERT_GE(seen.size(), 3u);
        int sent = 0;
        for (const std::string& r : seen) {
            if (r.find("Authorization:") == std::string::npos) continue;
            ++sent;
            EXPECT_EQ(r.rfind("GET /znk.xml ", 0), 0u) << r;
            EXPECT_NE(r.find("\r\nHost: " + peer.address() + "\r\n"), std::string::npos) << r;
        }
        EXPECT_EQ(sent, c.credentialsGo ? 1 : 0) << ::testing::PrintToString(seen);
    }
}

}  // namespace
}  // namespace zarnik
