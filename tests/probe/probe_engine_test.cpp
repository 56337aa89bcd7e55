// The probe engine: many probes on one event loop, where a hostile server or a credentials
// question holds only its own probe, and cancellation ends every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "probe/probe_loop.h"
#include "probe/probe_test_host.h"
#include "support/loopback_server.h"
#include "support/process.h"
#include "support/streamsim.h"

namespace zarnik {
namespace {

using namespace std::chrono_literals;
using test::cell;
using test::LoopbackServer;
using test::Reply;
using test::snapshot;
using test::TestProbeHost;

// Probes started on an engine, each with its own token, counted as they end.
struct Started {
    std::vector<std::unique_ptr<CancelToken>> tokens;
    std::atomic<int> ended{0};

    void start(ProbeEngine& engine, ProbeHost& host, const RowHandle& row) {
        tokens.push_back(std::make_unique<CancelToken>());
        CancelToken* token = tokens.back().get();
        engine.spawn(
            [&host, row, token](ProbeLoop& loop) { return probeServer(loop, host, row, *token); },
            [this] { ++ended; });
    }
    void cancelAll() {
        for (auto& t : tokens) t->cancel();
    }
};

bool allShow(const std::vector<RowHandle>& rows, const std::string& status) {
    for (const auto& row : rows) {
        if (cell(snapshot(row), Column::Status) != status) return false;
    }
    return true;
}

TEST(ProbeEngine, HostileServersHoldOnlyTheirOwnProbe) {
    test::StreamSim sim("shoutcast count=40 listeners=3 max=9\nsilent count=3\nnanocaster\n");
    LoopbackServer trickling(Reply::trickle("HTTP/1.0 200 OK\r\n", "x", 200ms));
    LoopbackServer endless(Reply::stream("HTTP/1.0 200 OK\r\nServer: Apache\r\n", "header: x\r\n"));
    TestProbeHost host;
    host.touch = 60;  // the hostile ones would hold their probe for a minute
    ProbeEngine engine(1);
    Started started;

    std::vector<RowHandle> good, hostile;
    for (std::size_t i = 0; i < 40; ++i) good.push_back(host.add(sim.address(i)));
    for (std::size_t i = 40; i < 44; ++i) hostile.push_back(host.add(sim.address(i)));
    hostile.push_back(host.add(trickling.address()));
    hostile.push_back(host.add(endless.address()));
    // The hostile servers first, so that they hold the loop's attention from the start.
    for (const auto& row : hostile) started.start(engine, host, row);
    for (const auto& row : good) started.start(engine, host, row);

    ASSERT_TRUE(test::waitFor([&] { return allShow(good, "Online"); }));
    EXPECT_EQ(cell(snapshot(good[7]), Column::Listeners), "3/9");
    // The silent and trickling servers are still being waited for, each in its own slot.
    for (std::size_t i : {0, 1, 2, 4}) {
        EXPECT_EQ(cell(snapshot(hostile[i]), Column::Status), "Checking...") << i;
    }
    // The endless one was cut at the reply bound, the Nanocaster after its extra chunks.
    EXPECT_TRUE(test::waitFor([&] { return started.ended.load() >= 42; }));

    started.cancelAll();
    ASSERT_TRUE(test::waitFor([&] { return started.ended.load() == 46; }, 10s));
}

// A host whose credentials question waits until the test answers it.
class WaitingAskHost : public TestProbeHost {
  public:
    std::optional<Credentials> askCredentials(const RowHandle& row,
                                              const std::string& address) override {
        std::unique_lock lock(m_);
        asking_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return answered_; });
        lock.unlock();
        return TestProbeHost::askCredentials(row, address);
    }
    bool asking() {
        std::lock_guard lock(m_);
        return asking_;
    }
    void answerNow(std::optional<Credentials> c) {
        answer(std::move(c));
        std::lock_guard lock(m_);
        answered_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool asking_ = false, answered_ = false;
};

TEST(ProbeEngine, AnOpenCredentialsQuestionHoldsNoOtherProbe) {
    // A mount left out of the public status: only the operator's password reads it.
    test::StreamSim sim("icecast2 path=live hidden=1\nshoutcast count=10\n");
    WaitingAskHost host;
    ProbeEngine engine(1);
    Started started;
    RowHandle guarded = host.add(sim.address(0) + "/live");
    std::vector<RowHandle> good;
    for (std::size_t i = 1; i <= 10; ++i) good.push_back(host.add(sim.address(i)));
    started.start(engine, host, guarded);
    ASSERT_TRUE(test::waitFor([&] { return host.asking(); }));
    for (const auto& row : good) started.start(engine, host, row);

    ASSERT_TRUE(test::waitFor([&] { return allShow(good, "Online"); }));
    EXPECT_EQ(started.ended.load(), 10);  // all but the one waiting for the operator

    host.answerNow(Credentials{"admin", "hackme", false});
    ASSERT_TRUE(test::waitFor([&] { return started.ended.load() == 11; }));
    EXPECT_EQ(cell(snapshot(guarded), Column::Status), "Online");
}

TEST(ProbeEngine, CancellationEndsPausesAndSocketWaitsAlike) {
    LoopbackServer silent(Reply::silent());
    TestProbeHost host;
    host.touch = 60;
    host.pauseMs = 60000;  // the guarded request's pause would last a minute
    test::StreamSim sim("icecast2 path=live\n");
    host.setAuth(sim.address(0) + "/live_USER", "admin");
    host.setAuth(sim.address(0) + "/live_PASS", "hackme");
    ProbeEngine engine(1);
    Started started;
    RowHandle waiting = host.add(silent.address());
    RowHandle pausing = host.add(sim.address(0) + "/live");
    started.start(engine, host, waiting);
    started.start(engine, host, pausing);
    ASSERT_TRUE(silent.waitForRequests(1));
    ASSERT_TRUE(sim.waitForRequests(1));

    const auto t0 = std::chrono::steady_clock::now();
    started.cancelAll();
    ASSERT_TRUE(test::waitFor([&] { return started.ended.load() == 2; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    // The paused probe never made its guarded request.
    EXPECT_EQ(sim.requests().size(), 1u);
}

}  // namespace
}  // namespace zarnik
