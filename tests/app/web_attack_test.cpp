// The headless station's web service attacked over loopback the way a hostile client would:
// slow readers, descriptor exhaustion, log flooding, fat request heads, password guessing and
// odd request framing, each beside an ordinary visitor or the operator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "model/media_folder_file.h"
#include "model/server_list.h"
#include "model/station_dir.h"
#include "model/station_files.h"
#include "model/text.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"
#include "support/zarnik_process.h"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
using test::Client;
using test::readFile;
using test::statusOf;
using test::waitFor;

constexpr const char* kPassword = "op-pass-1234";
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string basic(const std::string& userColonPassword) {
    return "Authorization: Basic " + base64Bytes(userColonPassword) + "\r\n";
}

// Resident memory of a process in KiB, or -1.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Enough descriptors for the attack's own sockets; false when the hard limit is too low.
bool allowDescriptors(rlim_t want) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < want) return false;
    if (limit.rlim_cur < want) {
        limit.rlim_cur = want;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    return true;
}

// The reply's status line, read within `boundMs`, with how long it took.
struct Timed {
    std::string status;
    long ms;
};
Timed timedFetch(int port, const std::string& request, const char* from = nullptr) {
    const auto t0 = Clock::now();
    Client c(port, 0, from);
    c.send(request);
    const std::string reply = c.readReply(5000);
    return {statusOf(reply),
            static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - t0).count())};
}

class WebAttack : public ::testing::Test {
  protected:
    fs::path station() const { return dir.path / "station"; }
    std::string log() const { return readFile(station() / "RIZoriru.log"); }

    // Writes the settings and the list, starts the daemon and waits until its pages answer.
    void startDaemon(AppSettings s, const std::vector<std::string>& servers = {},
                     const std::vector<std::string>& prefix = {}) {
        fs::create_directories(station());
        const StationDir sd(station());
        port = test::freeLoopbackPort();
        s.WebAdminPort = port;
        s.WebAdminUser = "op";
        s.WebAdminPass = kPassword;
        s.WebAdminAuthorizeAll = false;
        ASSERT_TRUE(saveSettings(sd, s));
        ServerList list;
        for (const std::string& a : servers) list.add(a);
        ListTotals totals;
        saveSession(sd, s, list, totals, {});
        ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
        daemon = std::make_unique<test::ZarnikProcess>(
            dir.path, std::vector<std::string>{"--dir", station().string(), "--headless"}, prefix);
        ::unsetenv("ZARNIK_WEB_ADDRESS");
        ASSERT_TRUE(waitFor([&] {
            Client c(port);
            return c.ok() && c.send("GET /about.html HTTP/1.0\r\n\r\n") &&
                   statusOf(c.readReply(5000)) == "HTTP/1.0 200 OK";
        })) << daemon->out()
            << daemon->err();
    }

    test::TempDir dir{"zarnik-web-attack-"};
    std::unique_ptr<test::ZarnikProcess> daemon;
    int port = 0;
};

// Readers that ask for a large file and never read hold only the files' own places, and one
// address only a few of those: pages stay open to every visitor and the operator is answered
// even for a file.
TEST_F(WebAttack, SlowReadersNeverMakeTheServerFullForOthers) {
    const fs::path media = dir.path / "media";
    fs::create_directories(media);
    std::ofstream(media / "big.mp3").close();
    fs::resize_file(media / "big.mp3", 64u << 20);
    fs::create_directories(station());
    ASSERT_TRUE(writeMediaFolderFile(station(), media.string()));
    AppSettings s;
    s.WebAdminMaxUser = 6;
    startDaemon(s);

    // Asks for the file and reads only the status line; the rest is left waiting.
    std::vector<std::unique_ptr<Client>> readers;
    auto stall = [&](const char* from) {
        readers.push_back(std::make_unique<Client>(port, 4096, from));
        readers.back()->send("GET /media/big.mp3 HTTP/1.0\r\n\r\n");
        std::string head;
        char ch;
        const auto until = Clock::now() + Ms(5000);
        while (head.find("\r\n") == std::string::npos && Clock::now() < until) {
            if (::recv(readers.back()->fd(), &ch, 1, MSG_DONTWAIT) == 1) {
                head += ch;
            } else {
                std::this_thread::sleep_for(Ms(2));
            }
        }
        return head.substr(0, head.find("\r\n"));
    };
    std::vector<std::string> statuses;
    for (int i = 0; i < 12; ++i) statuses.push_back(stall(nullptr));
    // One address holds at most 4 files; others still get theirs, up to the bound of 6.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.0 200 OK"), 4);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.0 503 Server Full"), 8);
    EXPECT_EQ(stall("127.0.0.3"), "HTTP/1.0 200 OK");
    EXPECT_EQ(stall("127.0.0.4"), "HTTP/1.0 200 OK");
    EXPECT_EQ(stall("127.0.0.5"), "HTTP/1.0 503 Server Full");

    for (const char* path : {"/index.html", "/about.html", "/znk.xml"}) {
        const Timed t = timedFetch(port, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(t.status, "HTTP/1.0 200 OK") << path;
        EXPECT_LT(t.ms, 3000) << path;
    }
    const std::string op = basic(std::string("op:") + kPassword);
    EXPECT_EQ(timedFetch(port, "GET /admin.cgi HTTP/1.0\r\n" + op + "\r\n", "127.0.0.2").status,
              "HTTP/1.0 200 OK");
    EXPECT_EQ(timedFetch(port, "GET /media/big.mp3 HTTP/1.0\r\n" + op + "\r\n").status,
              "HTTP/1.0 200 OK");
}

// 1100 idle connections under the usual soft limit of 1024: the web service keeps descriptors
// free for the checks, which go on finding every server online.
TEST_F(WebAttack, IdleConnectionsNeverStarveTheChecks) {
    if (!allowDescriptors(1400)) GTEST_SKIP() << "the hard open-file limit is below 1400";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    std::string config;
    for (int i = 0; i < 100; ++i) config += "shoutcast listeners=1 max=10\n";
    test::StreamSim sim(config);
    std::vector<std::string> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(sim.address(static_cast<std::size_t>(i)));
    AppSettings s;
    s.TouchInterval = 2;
    s.Sos = true;  // checking from the start
    startDaemon(s, rows, {"/usr/bin/prlimit", "--nofile=1024:1024"});
    ASSERT_TRUE(waitFor([&] { return daemon->out().find(" 0 offline") != std::string::npos; }))
        << daemon->out();
    EXPECT_NE(daemon->out().find("Open-file limit stays at 1024"), std::string::npos)
        << daemon->out();

    // From many addresses, each within its share.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 1100; ++i) {
        const std::string from = "127.0.1." + std::to_string(i % 50 + 1);
        idle.push_back(std::make_unique<Client>(port, 0, from.c_str()));
    }
    const std::size_t from = daemon->out().size();
    // Two whole checks while the connections are held.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string out = daemon->out().substr(from);
            return count(out, " listeners, ") >= 3;
        },
        Ms(60000)))
        << daemon->out().substr(from);
    const std::string during = daemon->out().substr(from);
    EXPECT_EQ(count(during, " listeners, "), count(during, " listeners, 0 offline")) << during;
    // A new visitor still gets in: the idlest connection makes room.
    const Timed visitor = timedFetch(port, "GET /about.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(visitor.status, "HTTP/1.0 200 OK") << visitor.ms << " ms\n" << log();
}

// 10000 rows under an open-file limit of 20000: forty readers of "/znk.xml" from one address
// that never read hold only that address's share, and the operator from the same address and a
// visitor from another are served at once.
TEST_F(WebAttack, SlowXmlReadersFromOneAddressLockNoOneOut) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 20000)
        GTEST_SKIP() << "the hard open-file limit is below 20000";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    std::vector<std::string> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back("10.255." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                       ":8000/" + std::string(300, 'm'));  // a document larger than the buffers
    startDaemon(AppSettings{}, rows, {"/usr/bin/prlimit", "--nofile=20000:20000"});
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<Client>(port, 4096));
        stalled.back()->send("GET /znk.xml HTTP/1.0\r\n\r\n");
    }
    std::this_thread::sleep_for(Ms(500));  // every one has had its reply started
    const std::string op = "GET /admin.cgi HTTP/1.0\r\n" + basic(std::string("op:") + kPassword);
    const Timed oper = timedFetch(port, op + "\r\n");
    const Timed visitor = timedFetch(port, "GET /about.html HTTP/1.0\r\n\r\n", "127.0.0.2");
    std::printf("operator %s in %ld ms, visitor %s in %ld ms\n", oper.status.c_str(), oper.ms,
                visitor.status.c_str(), visitor.ms);
    EXPECT_EQ(oper.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(visitor.status, "HTTP/1.0 200 OK");
}

// The share per address is the station's setting: at it, the address's idlest connection makes
// room for its next, and other addresses keep theirs.
TEST_F(WebAttack, ShareOfConnectionsPerAddressFollowsTheSetting) {
    AppSettings s;
    s.WebClientsPerAddress = 2;
    startDaemon(s);
    Client first(port), second(port), other(port, 0, "127.0.0.2");
    std::this_thread::sleep_for(Ms(100));
    Client third(port);
    EXPECT_TRUE(first.closedWithin(5000));
    EXPECT_FALSE(second.closedWithin(200));
    EXPECT_FALSE(other.closedWithin(200));
    third.send("GET /about.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(third.readReply(5000)), "HTTP/1.0 200 OK");
}

// Malformed lines from a stranger, as fast as they can be sent: each gets a prompt 400, the log
// grows by a few lines a second, every line in its usual form.
TEST_F(WebAttack, MalformedLineFloodLeavesTheLogSmall) {
    startDaemon(AppSettings{});
    int sent = 0;
    const auto t0 = Clock::now();
    const auto until = t0 + Ms(2000);
    while (Clock::now() < until) {
        Client c(port);
        c.send("GARBAGE\r\n\r\n");
        if (statusOf(c.readReply(5000)) == "HTTP/1.0 400 Bad Request") ++sent;
    }
    std::printf("flood: %d requests in %ld ms\n", sent,
                static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - t0).count()));
    std::this_thread::sleep_for(Ms(1000));
    Client late(port);
    late.send("GARBAGE\r\n\r\n");
    late.readUntilClosed(5000);

    const std::string text = log();
    EXPECT_GT(sent, 200);
    EXPECT_LT(text.size(), 8000u) << sent << " requests";
    EXPECT_GE(count(text, " - No 'space' found in Request String #2.\t[ParseRequest]\t[0]\n"), 5u);
    EXPECT_GE(count(text, " - Lines for requests without the password left out.\t"), 1u) << text;
    const std::regex line(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d - [^\t\n]*\.)"
                          R"(\t\[[^\]\n]*\]\t\[-?\d+\])");
    std::size_t at = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         at = end + 1, end = text.find('\n', at))
        EXPECT_TRUE(std::regex_match(text.substr(at, end - at), line)) << text.substr(at, end - at);
}

// A thousand connections each holding a 60 KB unfinished head: the bytes held stay bounded, a
// visitor is served meanwhile, and the memory goes back once they close.
TEST_F(WebAttack, UnfinishedHeadsAreBoundedAndTheirMemoryReturns) {
    if (!allowDescriptors(1400)) GTEST_SKIP() << "the hard open-file limit is below 1400";
    startDaemon(AppSettings{});
    for (int i = 0; i < 20; ++i) test::get(port, "/index.html");
    const long before = rssKb(daemon->pid());

    // One read of 99 KB is over the cap however the head ends.
    const Timed big =
        timedFetch(port, "GET / HTTP/1.0\r\nX-Pad: " + std::string(99000, 'a') + "\r\n\r\n");
    EXPECT_EQ(big.status, "HTTP/1.0 413 Request Entity Too Large");

    const std::string head = "GET / HTTP/1.0\r\nX-Pad: " + std::string(60000, 'a');
    std::vector<std::unique_ptr<Client>> fat;
    for (int i = 0; i < 1000; ++i) {
        const std::string from = "127.0.1." + std::to_string(i % 50 + 1);  // each within its share
        fat.push_back(std::make_unique<Client>(port, 0, from.c_str()));
        fat.back()->send(head);
    }
    long during = 0;
    for (int i = 0; i < 10; ++i) {
        during = std::max(during, rssKb(daemon->pid()));
        std::this_thread::sleep_for(Ms(100));
    }
    const Timed visitor = timedFetch(port, "GET /about.html HTTP/1.0\r\n\r\n");
    fat.clear();
    long after = 0;
    waitFor(
        [&] {
            after = rssKb(daemon->pid());
            return after - before < 12 * 1024;
        },
        Ms(5000));
    std::printf("RSS before %ld KiB, during %ld KiB, after %ld KiB\n", before, during, after);
    EXPECT_EQ(visitor.status, "HTTP/1.0 200 OK");
    // A sanitizer's allocator holds freed memory back on purpose: resident size says nothing.
    if (kSanitized) return;
    EXPECT_LT(during - before, 40 * 1024);
    EXPECT_LT(after - before, 12 * 1024);
}

// A stranger guessing the password as fast as the server answers gets a few guesses checked;
// the operator, from another address, logs in at once; every checked guess leaves one line.
TEST_F(WebAttack, PasswordGuessingIsSlowedPerAddress) {
    startDaemon(AppSettings{});
    std::atomic<int> tries{0};
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        int n = 0;
        while (!stop.load()) {
            Client c(port);
            c.send("GET /admin.cgi HTTP/1.0\r\n" + basic("op:guess" + std::to_string(n++)) +
                   "\r\n");
            if (statusOf(c.readReply(5000)) == "HTTP/1.0 401 Authorization Required") ++tries;
        }
    });
    std::this_thread::sleep_for(Ms(1000));
    const std::string op = "GET /admin.cgi HTTP/1.0\r\n" + basic(std::string("op:") + kPassword);
    const Timed login = timedFetch(port, op + "\r\n", "127.0.0.2");
    std::this_thread::sleep_for(Ms(1000));
    stop = true;
    attacker.join();
    // While the guesser's address waits, even the right password from it is refused.
    const Timed fromAttacker = timedFetch(port, op + "\r\n");

    EXPECT_EQ(login.status, "HTTP/1.0 200 OK");
    EXPECT_LT(login.ms, 2000);
    EXPECT_EQ(fromAttacker.status, "HTTP/1.0 401 Authorization Required");
    const std::string text = log();
    const std::size_t checked = count(text, " - Wrong password from 127.0.0.1 for /admin.cgi.\t");
    std::printf("%d guesses in 2 s, %zu checked\n", tries.load(), checked);
    EXPECT_GT(tries.load(), 50);
    EXPECT_GE(checked, 4u);
    EXPECT_LE(checked, 7u);
    EXPECT_EQ(count(text, "Wrong password from 127.0.0.2"), 0u);
    const std::regex fail2ban(R"(^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d - )"
                              R"(Wrong password from 127\.0\.0\.1 for /admin\.cgi\.)"
                              R"(\t\[Authorization\]\t\[401\]$)",
                              std::regex::multiline);
    EXPECT_TRUE(std::regex_search(text, fail2ban)) << text;
}

// Guessing from many addresses, five guesses each: after a short burst the station checks about
// one password a second over all of them, each checked one logged; the operator's address,
// which logged in before, gets in at once meanwhile.
TEST_F(WebAttack, GuessingFromManyAddressesIsBoundedStationWide) {
    startDaemon(AppSettings{});
    const std::string op = "GET /admin.cgi HTTP/1.0\r\n" + basic(std::string("op:") + kPassword);
    ASSERT_EQ(timedFetch(port, op + "\r\n", "127.0.0.2").status, "HTTP/1.0 200 OK");

    constexpr int kAddresses = 300;
    std::atomic<int> refused{0};
    std::atomic<int> done{0};
    const auto t0 = Clock::now();
    std::thread attacker([&] {
        for (int round = 0; round < 5; ++round) {
            for (int a = 0; a < kAddresses; ++a) {
                const std::string from =
                    "127.0." + std::to_string(1 + a / 250) + "." + std::to_string(1 + a % 250);
                const Timed t = timedFetch(
                    port,
                    "GET /admin.cgi HTTP/1.0\r\n" + basic("op:guess" + std::to_string(a)) + "\r\n",
                    from.c_str());
                if (t.status == "HTTP/1.0 401 Authorization Required") ++refused;
                ++done;
            }
        }
    });
    ASSERT_TRUE(waitFor([&] { return done.load() >= kAddresses; }, Ms(60000)));
    const Timed login = timedFetch(port, op + "\r\n", "127.0.0.2");
    attacker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    EXPECT_EQ(login.status, "HTTP/1.0 200 OK");
    EXPECT_LT(login.ms, 2000);
    EXPECT_EQ(refused.load(), 5 * kAddresses);
    const std::string text = log();
    const std::size_t checked = count(text, " - Wrong password from 127.0.1.") +
                                count(text, " - Wrong password from 127.0.2.");
    std::printf("%d guesses from %d addresses in %.1f s, %zu checked\n", 5 * kAddresses, kAddresses,
                seconds, checked);
    EXPECT_GE(checked, 20u);
    EXPECT_LE(static_cast<double>(checked), 20 + seconds + 2) << text;
    EXPECT_EQ(count(text, " - Many wrong passwords from many addresses: "), 1u) << text;
}

// Bare LF line ends, a body before a 501, HTTP/0.9 and junk, and two requests in one packet.
TEST_F(WebAttack, RequestFramingIsAnsweredPromptlyAndInOrder) {
    startDaemon(AppSettings{});
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"bare LF", "GET /about.html HTTP/1.0\nUser-Agent: x\n\n", "HTTP/1.0 200 OK"},
        {"POST with a body",
         "POST /index.html HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
         "HTTP/1.0 501 Not Implemented"},
        {"HTTP/0.9", "GET /\r\n", "HTTP/1.0 400 Bad Request"},
        {"junk", "\x16\x03\x01 hello\r\n", "HTTP/1.0 400 Bad Request"},
        {"chunked body", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.0 400 Bad Request"},
        {"body past the bound", "POST / HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large"},
    };
    for (const Case& c : cases) {
        Client client(port);
        const auto t0 = Clock::now();
        client.send(c.request);
        EXPECT_EQ(statusOf(client.readReply(5000)), c.status) << c.name;
        EXPECT_TRUE(client.closedWithin(3000)) << c.name;
        EXPECT_LT(std::chrono::duration_cast<Ms>(Clock::now() - t0).count(), 3000) << c.name;
    }

    // Pipelined: both answered, in order, on the one connection.
    Client c(port);
    c.send(
        "GET /about.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
        "POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"
        "GET /nothing HTTP/1.0\nConnection: Keep-Alive\n\n"
        "GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(c.readReply(5000)), "HTTP/1.0 200 OK");
    EXPECT_EQ(statusOf(c.readReply(5000)), "HTTP/1.0 501 Not Implemented");
    EXPECT_EQ(statusOf(c.readReply(5000)), "HTTP/1.0 404 Resource not found");
    EXPECT_EQ(statusOf(c.readReply(5000)), "HTTP/1.0 200 OK");
}

}  // namespace
}  // namespace zarnik
