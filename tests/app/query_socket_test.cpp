// The station's socket under a flood of clients that say nothing, and an answer that is lost.
#include "monitor/query_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "monitor/instance_lock.h"
#include "support/temp_dir.h"

namespace zarnik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connected to `file` (or -1).
int connectTo(const std::filesystem::path& file) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Silent {
    std::vector<int> fds;
    Silent(const std::filesystem::path& file, int count) {
        for (int i = 0; i < count; ++i) fds.push_back(connectTo(file));
    }
    ~Silent() {
        for (int fd : fds) ::close(fd);
    }
};

TEST(QuerySocket, ClientsThatSayNothingHoldUpNobody) {
    test::TempDir dir;
    std::atomic<int> slowCalls{0};
    QuerySocketServer server;
    ASSERT_TRUE(server.start(
        dir.path,
        [&](const std::string& request) {
            if (request == "slow") {
                ++slowCalls;
                std::this_thread::sleep_for(3s);
            }
            return "ok " + request;
        },
        nullptr));
    const auto file = querySocketPath(dir.path);

    struct Case {
        int silent;
        std::chrono::milliseconds bound;  // for the answer to a client that does speak
    } cases[] = {
        {15, 1500ms},
        {100, 8000ms},  // beyond the clients served at once: the silent ones are cut soon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silent);
        Silent flood(file, c.silent);
        std::string reply, why;
        const auto start = Clock::now();
        ASSERT_EQ(
            sendStationRequest(dir.path, "query 0", reply, &why, static_cast<int>(c.bound.count())),
            QueryStatus::Ok)
            << why;
        EXPECT_EQ(reply, "ok query 0");
        EXPECT_LT(Clock::now() - start, c.bound);
    }

    // A request that takes long does not hold up the next one either.
    std::thread slow([&] {
        std::string reply;
        sendStationRequest(dir.path, "slow", reply, nullptr);
    });
    const auto until = Clock::now() + 10s;
    while (slowCalls.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(slowCalls.load(), 1);
    std::string reply;
    EXPECT_EQ(sendStationRequest(dir.path, "add a:1", reply, nullptr, 1500), QueryStatus::Ok);
    EXPECT_EQ(reply, "ok add a:1");
    slow.join();

    // Stopping does not wait for clients that say nothing.
    Silent flood(file, 10);
    const auto start = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - start, 1500ms);
}

// A station that took a change but whose answer never came: the operator is told the result is
// unknown, not that nothing changed.
TEST(QuerySocket, ALostAnswerLeavesTheResultUnknown) {
    test::TempDir dir;
    const auto station = dir.path / "station";
    std::filesystem::create_directories(station);
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire(station, nullptr));

    // Takes one request and goes away without answering, as a station that crashed would.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, querySocketPath(station).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    struct Case {
        std::vector<std::string> command;
        const char* request;
    } cases[] = {
        {{"add", "h:1"}, "add h:1\n"},
        {{"remove", "0"}, "remove 0\n"},
        {{"config", "TouchInterval", "20"}, "config TouchInterval 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string received;
        std::thread taker([&] {
            int fd = ::accept(listener, nullptr, nullptr);
            char buf[256];
            while (received.find('\n') == std::string::npos) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                received.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
        CommandLine cl;
        cl.dir = station.string();
        cl.command = c.command.front();
        cl.args.assign(c.command.begin() + 1, c.command.end());
        std::ostringstream out, err;
        EXPECT_EQ(runCommandLine(cl, out, err), 1);
        taker.join();
        EXPECT_EQ(received, c.request);
        EXPECT_NE(err.str().find("the result is unknown"), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("nothing was changed"), std::string::npos) << err.str();
    }

    // Nobody there to take it: certainly nothing changed.
    ::close(listener);
    std::filesystem::remove(querySocketPath(station));
    CommandLine cl;
    cl.dir = station.string();
    cl.command = "add";
    cl.args = {"h:1"};
    std::ostringstream out, err;
    EXPECT_EQ(runCommandLine(cl, out, err), 1);
    EXPECT_NE(err.str().find("nothing was changed"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace zarnik
