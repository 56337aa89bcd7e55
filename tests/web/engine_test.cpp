// The socket engine through real loopback sockets: requests in pieces, keep-alive, large and
// streamed replies, time-outs, the request cap, shutdown, visitors and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "support/process.h"
#include "web_fixture.h"

namespace zarnik {
namespace {

using test::Client;
using test::readFile;
using test::TempDir;
using test::waitFor;
using Ms = std::chrono::milliseconds;

// Answers "ok:" and the request line; the test may replace the handler.
class TestEngine : public SocketServer {
  public:
    using Handler = std::function<int(const std::string&, Reply&, bool&)>;
    explicit TestEngine(const std::filesystem::path& logDir) {
        setLogDir(logDir);
        setBindAddress("127.0.0.1");
    }
    ~TestEngine() override { shutdown(); }

    Handler handler = [](const std::string& request, Reply& reply, bool& keepAlive) {
        if (request.find("keep") != std::string::npos) keepAlive = true;
        const std::string body = "ok:" + request.substr(0, request.find("\r\n"));
        reply.bytes = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return 1;
    };
    std::atomic<int> handled{0};
    std::atomic<int> maxClientCount{0};
    std::atomic<std::size_t> lastSent{0};
    // Descriptors kept back; a very large figure brings the connection cap to its floor.
    std::atomic<int> reserve{kBaseReserve};
    std::atomic<int> perAddress{kMaxConnections};

  protected:
    bool isRequestComplete(const std::string& r) override {
        return r.size() >= 4 && r.compare(r.size() - 4, 4, "\r\n\r\n") == 0;
    }
    int handleRequest(const std::string& request, Reply& reply, bool& keepAlive) override {
        ++handled;
        const int n = stats().clientCount;
        if (n > maxClientCount) maxClientCount = n;
        return handler(request, reply, keepAlive);
    }
    int onSent(std::size_t bytes) override {
        lastSent = bytes;
        return 0;
    }
    std::string oversizedReply() override { return "TOO LARGE"; }
    int reservedDescriptors() override { return reserve; }
    int connectionsPerAddress() override { return perAddress; }
    // Requests that name "quick" are answered on the loop that owns the connection.
    bool isQuick(const std::string& request) override {
        return request.find("quick") != std::string::npos;
    }
};

struct EngineTest : ::testing::Test {
    TempDir dir{"zarnik-engine-"};
    TestEngine engine{dir.path};
    void start(int timeoutMs = 30000) { ASSERT_TRUE(engine.start(0, timeoutMs)); }
    int port() const { return engine.boundPort(); }
};

std::string bodyOf(const std::string& reply) {
    return test::bodyOf(reply);
}

TEST_F(EngineTest, RequestInPiecesIsHandledOnceAndKeepAliveServesTheNextOnTheSameConnection) {
    start();
    Client c(port());
    for (const char* piece : {"GET /a HTTP/1.0\r\n", "X-Keep: keep\r\n", "\r\n"}) {
        ASSERT_TRUE(c.send(piece));
        std::this_thread::sleep_for(Ms(30));
    }
    EXPECT_EQ(bodyOf(c.readReply()), "ok:GET /a HTTP/1.0");
    EXPECT_EQ(engine.handled, 1);
    // Still open: the second request is answered on the same connection, and the flag, once
    // set, holds for a request that does not ask for it.
    ASSERT_TRUE(c.send("GET /b HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(bodyOf(c.readReply()), "ok:GET /b HTTP/1.0");
    ASSERT_TRUE(c.send("GET /c HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(bodyOf(c.readReply()), "ok:GET /c HTTP/1.0");
    EXPECT_EQ(engine.handled, 3);

    // Without keep-alive the connection ends right after the reply.
    Client once(port());
    once.send("GET /d HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(once.readReply()), "ok:GET /d HTTP/1.0");
    EXPECT_TRUE(once.closedWithin(5000));
}

// A reply reaches a slow reader whole and in order however it is made up: a large shared part
// goes from its file (keeping no copy in memory), with or without a tail or a body source behind
// it, a small one in a gathered send with the head and the tail, each resumed wherever the
// socket stopped taking bytes.
TEST_F(EngineTest, LargeReplyReachesASlowReaderWhole) {
    std::string big(6'000'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::size_t head, shared, tail;
        bool tailFromSource = false;  // the tail comes from a body source, in pieces
    };
    const Case cases[] = {{700'000, 4'500'000, 800'000},
                          {700'000, 5'300'000, 0},
                          {1'000, 2'000'000, 900'000, true},
                          {1'000, SocketServer::kFileSendMin - 1, 3'000'000},
                          {0, 0, 2'000'000}};
    start();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.head) + "/" + std::to_string(k.shared) + "/" +
                     std::to_string(k.tail) + (k.tailFromSource ? " source" : ""));
        const std::string want = big.substr(0, k.head + k.shared + k.tail);
        engine.handler = [&](const std::string&, Reply& reply, bool&) {
            reply.bytes = want.substr(0, k.head);
            if (k.shared > 0) {
                auto shared = std::make_shared<const SharedBody>(want.substr(k.head, k.shared));
                EXPECT_EQ(shared->size(), k.shared);
                const bool inFile = k.shared >= SocketServer::kFileSendMin;
                EXPECT_EQ(shared->fd() >= 0, inFile);
                EXPECT_EQ(shared->bytes().size(), inFile ? 0 : k.shared);
                reply.shared = std::move(shared);
            }
            std::string tail = want.substr(k.head + k.shared);
            if (k.tailFromSource) {
                reply.more = [tail, at = std::size_t{0}](std::string& out,
                                                         std::size_t max) mutable {
                    out = tail.substr(at, std::min<std::size_t>(max, 300'000));
                    at += out.size();
                    return at == tail.size() ? BodyStatus::End : BodyStatus::More;
                };
            } else {
                reply.tail = std::move(tail);
            }
            return 1;
        };
        Client c(port(), 4096);
        c.send("GET / HTTP/1.0\r\n\r\n");
        std::this_thread::sleep_for(Ms(300));  // the server's sends fill the buffers and must wait
        const std::string got = c.readUntilClosed(30000);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_TRUE(waitFor([&] { return engine.lastSent == want.size(); }));
    }
}

TEST_F(EngineTest, StreamedBodyIsSentPieceByPieceInOrder) {
    std::atomic<int> pulls{0};
    engine.handler = [&](const std::string&, Reply& reply, bool&) {
        reply.bytes = "HEAD|";
        reply.more = [&pulls, n = 0](std::string& out, std::size_t max) mutable {
            ++pulls;
            EXPECT_LE(max, SocketServer::kSendPiece);
            out.assign(150'000, static_cast<char>('0' + n));
            return ++n == 5 ? BodyStatus::End : BodyStatus::More;
        };
        return 1;
    };
    start();
    Client c(port());
    c.send("GET / HTTP/1.0\r\n\r\n");
    const std::string got = c.readUntilClosed(30000);
    ASSERT_EQ(got.size(), 5 + 5 * 150'000u);
    EXPECT_EQ(got.substr(0, 5), "HEAD|");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[5 + static_cast<std::size_t>(i) * 150'000], '0' + i) << i;
    EXPECT_EQ(pulls, 5);
}

TEST_F(EngineTest, FailuresInTheHandlerOrBodyCloseTheConnectionWithoutAReply) {
    struct Case {
        const char* name;
        TestEngine::Handler handler;
        std::string expected;
    };
    const Case cases[] = {
        {"refused", [](const std::string&, Reply&, bool&) { return 0; }, ""},
        {"throws", [](const std::string&, Reply&, bool&) -> int { throw std::runtime_error("x"); },
         ""},
        {"body fails",
         [](const std::string&, Reply& reply, bool&) {
             reply.bytes = "part";
             reply.more = [](std::string&, std::size_t) { return BodyStatus::Failed; };
             return 1;
         },
         "part"},
    };
    const TestEngine::Handler original = engine.handler;
    start();
    for (const Case& c : cases) {
        engine.handler = c.handler;
        Client client(port());
        client.send("GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(client.readUntilClosed(5000), c.expected) << c.name;
        EXPECT_TRUE(client.closedWithin(100)) << c.name;
    }
    // The engine goes on serving.
    engine.handler = original;
    Client after(port());
    after.send("GET /z HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(after.readReply()), "ok:GET /z HTTP/1.0");
}

TEST_F(EngineTest, SilentAndUnfinishedConnectionsEndAtTheTimeOut) {
    start(300);
    Client idle(port());
    Client partial(port());
    partial.send("GET / HTTP/1.0\r\nHost: x\r\n");  // never ends with the empty line
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.closedWithin(10000));
    EXPECT_TRUE(partial.closedWithin(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(250));
    EXPECT_EQ(engine.handled, 0);
    EXPECT_TRUE(waitFor([&] { return engine.stats().connections == 0; }));
}

TEST_F(EngineTest, RequestGrowingPastTheCapIsAnsweredAndClosed) {
    start();
    Client c(port());
    const std::string junk(8192, 'A');
    bool sent = true;
    for (int i = 0; i < 9 && sent; ++i) sent = c.send(junk);  // 72 KiB, no empty line
    const std::string got = c.readUntilClosed(10000);
    EXPECT_EQ(got.substr(0, 9), "TOO LARGE");
    EXPECT_EQ(engine.handled, 0);
}

TEST_F(EngineTest, IdleConnectionsDoNotCountAsClientsAndDoNotStarveOthers) {
    start();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 2000; }))
        << engine.stats().connections;
    const auto t0 = std::chrono::steady_clock::now();
    Client c(port());
    c.send("GET /normal HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(c.readReply()), "ok:GET /normal HTTP/1.0");
    // The real figure is the benchmark's; here only that it is not held up for long.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(5000));
    EXPECT_EQ(engine.maxClientCount, 1);
    EXPECT_EQ(engine.visitors(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(EngineTest, ShutdownClosesEveryConnectionAndTheEngineStartsAgain) {
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(port()));
    clients[0]->send("GET / HTTP/1.0\r\nkeep\r\n\r\n");
    clients[0]->readReply();
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 5; }));
    EXPECT_TRUE(engine.shutdown());
    EXPECT_FALSE(engine.shutdown());
    for (auto& c : clients) EXPECT_TRUE(c->closedWithin(5000));
    EXPECT_EQ(engine.stats().clientCount, 0);
    EXPECT_EQ(engine.stats().connections, 0);

    ASSERT_TRUE(engine.start(0, 30000));
    Client again(port());
    again.send("GET /again HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(again.readReply()), "ok:GET /again HTTP/1.0");
}

// Several loops share the clients out: every loop serves some of them (quick requests run on
// the owning loop's thread), replies from workers find their connection's loop, the counts are
// over all loops, and shutdown closes the connections of every loop.
TEST_F(EngineTest, ConnectionsAreSharedOutOverTheLoopsAndCountedOnce) {
    constexpr int kLoops = 3;
    constexpr int kClients = 4 * kLoops;
    std::mutex mutex;
    std::set<std::thread::id> quickThreads;
    engine.handler = [&](const std::string& request, Reply& reply, bool& keepAlive) {
        if (request.find("quick") != std::string::npos) {
            std::lock_guard lock(mutex);
            quickThreads.insert(std::this_thread::get_id());
        }
        keepAlive = true;
        const std::string body = "ok:" + request.substr(0, request.find("\r\n"));
        reply.bytes = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return 1;
    };
    engine.setLoopCount(kLoops);
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == kClients; }))
        << engine.stats().connections;

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            Client& c = *clients[static_cast<std::size_t>(i)];
            for (int n = 0; n < 20; ++n) {
                // Quick and worker requests in turn.
                const std::string line = "GET /" + std::to_string(i) + "/" + std::to_string(n) +
                                         (n % 2 ? "/quick" : "/slow") + " HTTP/1.0";
                const std::string expect = "ok:" + line;
                c.send(line + "\r\n\r\n");
                if (bodyOf(c.readReply()) != expect) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(engine.handled, kClients * 20);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(quickThreads.size(), static_cast<std::size_t>(kLoops));
    }
    EXPECT_EQ(engine.stats().connections, kClients);
    EXPECT_EQ(engine.stats().accepted, kClients);

    clients.resize(kClients / 2);
    EXPECT_TRUE(waitFor([&] { return engine.stats().connections == kClients / 2; }));
    EXPECT_TRUE(engine.shutdown());
    for (auto& c : clients) EXPECT_TRUE(c->closedWithin(5000));
    EXPECT_EQ(engine.stats().connections, 0);
    EXPECT_EQ(engine.stats().clientCount, 0);
}

// At the cap, when none of the accepting loop's own connections is idle, another loop's idlest
// makes room for the newcomer: the cap is shared, and so is what gives way to it.
TEST_F(EngineTest, AtTheCapAnotherLoopsIdleConnectionMakesRoom) {
    // Outlives the test's body, as the engine's workers may read it until the fixture ends.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    engine.handler = [release](const std::string& request, Reply& reply, bool&) {
        if (request.find("hold") != std::string::npos)
            waitFor([&] { return release->load(); }, Ms(20000));
        reply.bytes = "Content-Length: 2\r\n\r\nok";
        return 1;
    };
    engine.reserve = 1 << 20;
    engine.setLoopCount(2);
    start();
    ASSERT_EQ(engine.stats().connectionCap, 16);
    // Connections go to the loops in turn: the accepting loop's are made busy, the other's
    // stay idle.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(waitFor([&] { return engine.stats().accepted == i + 1; }));
        if (i % 2 == 0) clients.back()->send("GET /hold HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(waitFor([&] { return engine.stats().clientCount == 8; }));

    // The newcomer is taken; the idlest connection, on the other loop, makes room for it.
    Client next(port());
    ASSERT_TRUE(waitFor([&] { return engine.stats().accepted == 17; }));
    std::string closed;
    for (int i = 0; i < 16; ++i)
        if (clients[static_cast<std::size_t>(i)]->closedWithin(100))
            closed += std::to_string(i) + " ";
    EXPECT_EQ(closed, "1 ") << "the idlest of the other loop's";
    EXPECT_EQ(engine.stats().connections, 16);

    // Answered on its loop: the workers are all held.
    next.send("GET /next/quick HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(next.readReply()), "ok");
    *release = true;
}

TEST_F(EngineTest, StartFailuresAreLoggedInTheLogFormat) {
    start();
    EXPECT_FALSE(engine.start(0, 30000));  // already running

    TestEngine second(dir.path);
    EXPECT_FALSE(second.start(port(), 30000));  // the port is taken
    EXPECT_NE(second.lastError().find("bind"), std::string::npos);

    const std::string log = readFile(dir.path / "RIZoriru.log");
    const std::string stamp = R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d - )";
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(stamp +
                   R"(_beginthreadex\(\.\.\.\) failure, for Launch Thread\.\t\[Run\]\t\[0\]\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            stamp + R"(bind\(\.\.\.\) failure\.\t\[AcceptThread\]\t\[98\]\n)" + stamp +
            R"(Unable to get response from Accept Thread withing specified Timeout ->\.\t\[Run\]\t\[1000\]\n)")))
        << log;
    // It sits in the station directory, with the stored credentials: the owner's alone.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "RIZoriru.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A body source that ends with nothing more leaves no byte of a kept-alive reply held back for
// a send that never comes: ten replies on one connection take nowhere near the two seconds the
// kernel's 200 ms hold on such bytes would add.
// Bytes held back for more that never comes wait for the kernel's own push: a kept-alive reply
// whose last part was held would come a fifth of a second late, every time.
TEST_F(EngineTest, AKeptReplyArrivesWholeWhenItsLastPartEndsIt) {
    struct Case {
        const char* name;
        std::size_t length;
        TestEngine::Handler handler;
    };
    // A body source that ends with nothing more, in small and in large pieces.
    auto fromSource = [](std::size_t piece) {
        return [piece](const std::string&, Reply& reply, bool& keepAlive) {
            keepAlive = true;
            reply.bytes = "Content-Length: " + std::to_string(2 * piece) + "\r\n\r\n";
            reply.more = [piece, n = 0](std::string& out, std::size_t) mutable {
                if (n++ == 2) return BodyStatus::End;
                out.assign(piece, 'x');
                return BodyStatus::More;
            };
            return 1;
        };
    };
    // A shared part sent from its file, then a small tail.
    const auto shared = std::make_shared<const SharedBody>(std::string(300'000, 's'));
    auto sharedAndTail = [shared](const std::string&, Reply& reply, bool& keepAlive) {
        keepAlive = true;
        reply.bytes = "Content-Length: 300007\r\n\r\n";
        reply.shared = shared;
        reply.tail = "</tail>";
        return 1;
    };
    const Case cases[] = {{"small pieces", 10, fromSource(5)},
                          {"large pieces", 300'000, fromSource(150'000)},
                          {"shared part and tail", 300'007, sharedAndTail}};
    for (const Case& k : cases) {
        engine.handler = k.handler;
        if (!engine.running()) start();
        Client c(port());
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(c.send("GET / HTTP/1.0\r\n\r\n"));
            const std::string body = bodyOf(c.readReply(5000));
            ASSERT_EQ(body.size(), k.length) << k.name << " " << i;
            if (k.length == 300'007) {
                EXPECT_EQ(body.substr(299'995), "sssss</tail>");
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(1500)) << k.name;
    }
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

namespace fs = std::filesystem;

// A reply the client takes nothing of ends at the send time-out, and the stalled reader never
// counted as a client while it lasted.
TEST_F(EngineTest, StalledReaderIsNotAClientAndEndsAtTheSendTimeOut) {
    engine.setSendTimeoutMs(400);
    engine.handler = [](const std::string&, Reply& reply, bool&) {
        reply.bytes = "HEAD|";
        reply.shared = std::make_shared<const SharedBody>(std::string(32u << 20, 'x'));
        return 1;
    };
    start();
    Client stalled(port(), 4096);
    stalled.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return engine.handled == 1; }));
    EXPECT_TRUE(waitFor([&] { return engine.stats().clientCount == 0; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return engine.stats().connections == 0; }, Ms(10000)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, Ms(200));
}

// The log moves aside at its size, keeping one old file; lines strangers cause are rate-limited
// and the ones left out are counted in the next line written.
TEST_F(EngineTest, LogRotatesAtItsSizeAndStrangersLinesAreRateLimited) {
    engine.setLogRotateBytes(2000);
    for (int i = 0; i < 100; ++i) engine.log("line " + std::to_string(i), "Test", i);
    const fs::path log = dir.path / "RIZoriru.log";
    EXPECT_LE(fs::file_size(log), 2100u);
    EXPECT_LE(fs::file_size(dir.path / "RIZoriru.log.1"), 2100u);
    EXPECT_NE(readFile(log).find(" - line 99.\t[Test]\t[99]\n"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);

    TempDir other("zarnik-engine-log-");
    TestEngine quiet(other.path);
    int written = 0;
    for (int i = 0; i < 500; ++i) written += quiet.logUnauthenticated("stranger", "Test", 0);
    EXPECT_GE(written, SocketServer::kUnauthenticatedLineBurst);
    EXPECT_LE(written, SocketServer::kUnauthenticatedLineBurst + 5);
    std::this_thread::sleep_for(Ms(400));
    EXPECT_TRUE(quiet.logUnauthenticated("stranger", "Test", 0));
    EXPECT_NE(readFile(other.path / "RIZoriru.log")
                  .find(" - Lines for requests without the password left out.\t[Test]\t[" +
                        std::to_string(500 - written) + "]\n"),
              std::string::npos);
}

// Visitors from 1100 addresses: the 1000 most recent stay, least recent first.
TEST_F(EngineTest, VisitorListKeepsTheMostRecentThousand) {
    start();
    auto address = [](int i) {
        return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    };
    for (int i = 0; i < 1100; ++i) {
        Client c(port(), 0, address(i).c_str());
        ASSERT_TRUE(c.ok()) << address(i);
    }
    Client again(port(), 0, address(150).c_str());  // seen before: moves to the end
    ASSERT_TRUE(waitFor([&] { return engine.stats().accepted == 1101; }));
    const std::vector<std::string> v = engine.visitors();
    ASSERT_EQ(v.size(), SocketServer::kMaxVisitors);
    EXPECT_EQ(v.front(), address(100));
    EXPECT_EQ(v[v.size() - 2], address(1099));
    EXPECT_EQ(v.back(), address(150));
}

// A window's floor: whole windows only, the pace measured over the window that just ended.
TEST(SendPaceRule, AClientBelowTheFloorOverAWholeWindowIsStalling) {
    struct Case {
        const char* name;
        long long atMs;
        std::size_t sent;
        bool keepsUp;
    };
    // Window 10 s, floor 1024 bytes a second, started at 1000 ms with 500 bytes sent.
    const Case cases[] = {
        {"nothing yet, window open", 10'999, 500, true},
        {"nothing over a window", 11'000, 500, false},
        {"just under the floor", 11'000, 500 + 10'239, false},
        {"at the floor", 11'000, 500 + 10'240, true},
        {"late look, floor grows with it", 21'000, 500 + 15'000, false},
    };
    for (const Case& c : cases) {
        SendPace pace;
        pace.start(1000, 500);
        EXPECT_EQ(pace.keepsUp(c.atMs, c.sent, 10'000, 1024), c.keepsUp) << c.name;
    }
    // A window kept up starts the next one: each is judged on its own.
    SendPace pace;
    pace.start(0, 0);
    EXPECT_TRUE(pace.keepsUp(10'000, 1'000'000, 10'000, 1024));
    EXPECT_TRUE(pace.keepsUp(19'999, 1'000'000, 10'000, 1024));
    EXPECT_FALSE(pace.keepsUp(20'000, 1'000'000 + 100, 10'000, 1024));
}

// One address holds at most its share; at it, its own idlest connection (a reader that stopped
// reading goes before a fresh one) makes room for its next, and other addresses are untouched.
// At the cap the connection that moved least goes, readers of a reply included; when every one
// is being handled the newcomer goes instead.
TEST_F(EngineTest, SharePerAddressAndTheCapMakeRoomFromTheIdlest) {
    // Held requests wait for the end of the test. The flag outlives the test's body: the engine
    // (the fixture's) still hands the queued ones to its workers while it shuts down.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    engine.handler = [release](const std::string& request, Reply& reply, bool& keepAlive) {
        if (request.find("hold") != std::string::npos)
            waitFor([&] { return release->load(); }, Ms(20000));
        if (request.find("big") != std::string::npos) {
            reply.bytes = "HEAD|";
            reply.shared = std::make_shared<const SharedBody>(std::string(32u << 20, 'x'));
            return 1;
        }
        keepAlive = true;
        reply.bytes = "Content-Length: 2\r\n\r\nok";
        return 1;
    };
    engine.perAddress = 4;
    engine.reserve = 1 << 20;  // the cap at its floor of 16
    engine.setWorkerCount(2);
    start();
    ASSERT_TRUE(waitFor([&] { return engine.stats().perAddressCap == 4; }));
    // Four readers of a large reply that never read, from one address.
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<Client>(port(), 4096, "127.0.0.2"));
        stalled.back()->send("GET /big/quick HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(waitFor([&] { return engine.handled == i + 1; }));
        std::this_thread::sleep_for(Ms(20));  // each has moved last a little later
    }
    // Another address is untouched by that one's share.
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 4; ++i) others.push_back(std::make_unique<Client>(port(), 0, "127.0.0.3"));
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 8; }));
    // The address's next connection is served; its reader that moved least went for it.
    Client again(port(), 0, "127.0.0.2");
    again.send("GET /x/quick HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(again.readReply(5000)), "ok");
    EXPECT_TRUE(stalled[0]->closedWithin(3000));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(stalled[i]->closedWithin(50)) << i;
    for (auto& o : others) EXPECT_FALSE(o->closedWithin(50));
    EXPECT_EQ(engine.stats().connections, 8);

    // Up to the cap of 16 with connections being handled; then a newcomer makes the idlest
    // stalled reader go, though it is being written to.
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 8; ++i) {
        const std::string from = "127.0.1." + std::to_string(i + 1);
        busy.push_back(std::make_unique<Client>(port(), 0, from.c_str()));
        busy.back()->send("GET /hold HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 16; }));
    Client visitor(port(), 0, "127.0.0.4");
    visitor.send("GET /y/quick HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bodyOf(visitor.readReply(5000)), "ok");
    EXPECT_TRUE(stalled[1]->closedWithin(3000));

    // Everything but the handled ones is closed down to them: then a newcomer is refused.
    stalled.clear();
    others.clear();
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 10; }));
    std::vector<std::unique_ptr<Client>> more;
    for (int i = 0; i < 6; ++i) {
        const std::string from = "127.0.2." + std::to_string(i + 1);
        more.push_back(std::make_unique<Client>(port(), 0, from.c_str()));
        more.back()->send("GET /hold HTTP/1.0\r\n\r\n");
    }
    again.send("GET /hold HTTP/1.0\r\n\r\n");
    visitor.send("GET /hold HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return engine.stats().connections == 16; }));
    Client refused(port(), 0, "127.0.0.5");
    EXPECT_TRUE(refused.closedWithin(5000));
    EXPECT_EQ(engine.stats().connections, 16);
    *release = true;
}

}  // namespace
}  // namespace zarnik
