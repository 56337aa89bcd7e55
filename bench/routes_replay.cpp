// The web service's routes under the loads they meet at a large station, against a zarnik
// daemon binary given on the command line (so that two builds can be compared the same way).
//
//   routes_replay ZARNIK listen SERVERS [SECONDS] [CONNECTIONS]
//                                                   "/listen.pls" under wrk (2 threads, 200
//                                                   connections), and the index page's answer
//                                                   times meanwhile
//   routes_replay ZARNIK admin SERVERS              resident memory before the administration
//                                                   page is used, after 50 requests of it (5 at
//                                                   a time) and 10 s later
//   routes_replay ZARNIK guess                      2000 addresses x 5 wrong passwords
//                                                   (127.0.x.y), and whether a locked address
//                                                   stays locked while 4100 others guess
//
// The station's servers are streamsim's, all online, with room. Needs wrk for "listen".
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/server_list.h"
#include "model/station_dir.h"
#include "model/station_files.h"
#include "model/text.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/streamsim.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zarnik;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

namespace {

// The operator's password, saved in the settings and sent by the admin requests. Guesses send
// "guess<n>" instead.
constexpr const char* kPassword = "op-pass-1234";

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Reads another process's status file by pid. The offset 6 skips "VmRSS:". Returns -1 when no such
// line is read, for example after the process has gone.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The header ends in CRLF, so callers place it between the request line and the final blank line.
std::string basic(const std::string& userColonPassword) {
    return "Authorization: Basic " + base64Bytes(userColonPassword) + "\r\n";
}

std::string loopback(int i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// One request from `from` (nullptr: 127.0.0.1) on a new connection; the whole reply.
std::string fetch(int port, const std::string& request, const char* from = nullptr) {
    // The client's local address is `from`. A failed send returns an empty string, whose status is
    // never "HTTP/1.0 200 OK".
    test::Client c(port, 0, from);
    if (!c.send(request)) return {};
    return c.readReply(30000);
}

// A daemon over a station of `servers` streamsim servers; stopped by the destructor.
class Daemon {
  public:
    // Starts the simulator, writes settings and a session listing its servers, and spawns the
    // daemon. It then waits for /about.html to answer, and after that, when there are servers,
    // waits for a playlist with all of them. ok_ ends up false if either wait runs out.
    Daemon(const std::string& binary, int servers) : work_("zarnik-routes-replay-") {
        if (servers > 0) {
            sim_ = std::make_unique<test::StreamSim>(
                "shoutcast count=" + std::to_string(servers) +
                " listeners={i} max=20000 name=\"Replay Radio {i} - All Hits\" song=\"Artist "
                "{i} - A Song Title\"\n");
        }
        const fs::path station = work_.path / "station";
        fs::create_directories(station);
        const StationDir sd(station);
        AppSettings s;
        port_ = test::freeLoopbackPort();
        s.WebAdminPort = port_;
        s.WebAdminUser = "op";
        s.WebAdminPass = kPassword;
        s.WebAdminAuthorizeAll = false;
        s.WebAdminMaxUser = 1000;
        s.Sos = servers > 0;
        saveSettings(sd, s);
        ServerList list;
        for (int i = 0; i < servers; ++i) list.add(sim_->address(static_cast<std::size_t>(i)));
        ListTotals totals;
        saveSession(sd, s, list, totals, {});
        // log() re-reads this file each time it is called, so every count sees the latest lines.
        logPath_ = station / "RIZoriru.log";
        ::setenv("ZARNIK_WEB_ADDRESS", "127.0.0.1", 1);
        // The variable is set only around the spawn, so the child inherits it and this process
        // drops it straight afterward.
        test::spawnLogged({binary, "--dir", station.string(), "--headless"}, work_.path / "out",
                          work_.path / "err", pid_);
        ::unsetenv("ZARNIK_WEB_ADDRESS");
        ok_ = test::waitFor(
            [&] {
                return test::statusOf(fetch(port_, "GET /about.html HTTP/1.0\r\n\r\n")) ==
                       "HTTP/1.0 200 OK";
            },
            Ms(60000));
        if (!ok_) {
            std::fprintf(stderr, "the daemon did not answer:\n%s\n",
                         test::readFile(work_.path / "err").c_str());
            return;
        }
        // Every server read once: the balanced playlist offers them all.
        const std::string want = "Numberofentries=" + std::to_string(servers) + "\n";
        // With no servers the playlist wait is skipped, and ok_ keeps the result of the
        // /about.html check.
        if (servers > 0) {
            ok_ = test::waitFor(
                [&] {
                    return fetch(port_, "GET /listen.pls HTTP/1.0\r\n\r\n").find(want) !=
                           std::string::npos;
                },
                Ms(300000));
            if (!ok_) std::fprintf(stderr, "the servers were not all read online\n");
        }
    }
    // SIGTERM first, then polls for up to 10 s without blocking. If the child has not exited by
    // then it gets SIGKILL and a blocking wait, so it is reaped either way.
    ~Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!test::waitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                               Ms(10000))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return test::readFile(logPath_); }

  private:
    test::TempDir work_;
    std::unique_ptr<test::StreamSim> sim_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ok_ = false;
    fs::path logPath_;
};

// The search resumes one character past each hit, so overlapping occurrences count too.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

int listenReplay(const std::string& binary, int servers, int seconds, int connections) {
    Daemon d(binary, servers);
    if (!d.ok()) return 1;
    const std::string pls = fetch(d.port(), "GET /listen.pls HTTP/1.0\r\n\r\n");
    std::printf("%d servers: /listen.pls %zu bytes\n", servers, test::bodyOf(pls).size());
    // The index page alone first, for comparison.
    std::vector<double> idle;
    // Twenty sequential fetches before any load, sorted so their median can be read as the
    // baseline.
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        fetch(d.port(), "GET /index.html HTTP/1.0\r\n\r\n");
        idle.push_back(msSince(t0));
    }
    std::sort(idle.begin(), idle.end());

    std::atomic<bool> stop{false};
    std::vector<double> loaded;
    int failed = 0;
    // The prober waits 500 ms before its first fetch, then fetches about every 100 ms until `stop`
    // is set. `loaded` and `failed` are written only here and read only after the join.
    std::thread prober([&] {
        std::this_thread::sleep_for(Ms(500));
        while (!stop.load()) {
            const auto t0 = Clock::now();
            const std::string r = fetch(d.port(), "GET /index.html HTTP/1.0\r\n\r\n");
            if (test::statusOf(r) != "HTTP/1.0 200 OK") {
                ++failed;
                if (failed == 1) std::printf("first failed fetch: [%s]\n", r.substr(0, 80).c_str());
            }
            // Failed fetches are timed and kept in `loaded` as well.
            loaded.push_back(msSince(t0));
            std::this_thread::sleep_for(Ms(100));
        }
    });
    const std::string cmd =
        "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
        "s --timeout 30s -H 'Connection: Keep-Alive' http://127.0.0.1:" + std::to_string(d.port()) +
        "/listen.pls 2>&1";
    // Blocks until wrk exits at the end of its run. `stop` is set only afterward, so the prober
    // may finish one more fetch before the join.
    const auto [status, out] = test::shell(cmd);
    stop = true;
    prober.join();
    const std::size_t at = out.find("Requests/sec:");
    // 13 is the length of "Requests/sec:". The figure is -1 when wrk printed no such line.
    const double perSecond = at == std::string::npos ? -1 : std::atof(out.c_str() + at + 13);
    if (at == std::string::npos || out.find("Non-2xx") != std::string::npos ||
        out.find("Socket errors") != std::string::npos)
        std::printf("wrk said:\n%s\n", out.c_str());
    std::sort(loaded.begin(), loaded.end());
    // The index is p times the count, clamped to the last element: with 45 samples, p = 0.9 picks
    // index 40 and p = 0.5 picks index 22. An empty vector gives -1.
    auto pct = [](const std::vector<double>& v, double p) {
        return v.empty() ? -1.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    std::printf("/listen.pls, wrk 2 threads %d connections %d s: %.1f requests/s\n", connections,
                seconds, perSecond);
    std::printf("/index.html alone: p50 %.1f ms, max %.1f ms\n", pct(idle, 0.5), idle.back());
    std::printf(
        "/index.html meanwhile: %zu fetched, %d failed, p50 %.1f ms, p90 %.1f ms, max "
        "%.1f ms\n",
        loaded.size(), failed, pct(loaded, 0.5), pct(loaded, 0.9),
        loaded.empty() ? -1.0 : loaded.back());
    return 0;
}

int adminReplay(const std::string& binary, int servers) {
    Daemon d(binary, servers);
    if (!d.ok()) return 1;
    // The public pages once each, so that their caches count in the level before.
    for (const char* path : {"/index.html", "/znk.xml", "/playlist.html", "/status.json"})
        fetch(d.port(), std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
    // Waits 2 s after those fetches before reading the baseline.
    std::this_thread::sleep_for(Ms(2000));
    const long before = rssKb(d.pid());
    const std::string request =
        "GET /admin.cgi HTTP/1.0\r\n" + basic(std::string("op:") + kPassword) + "\r\n";
    std::atomic<int> next{0};
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> ok{0};
    // Written only by the sampler thread and read after its join.
    long peak = before;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak, rssKb(d.pid()));
            std::this_thread::sleep_for(Ms(20));
        }
    });
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 5; ++c) {
        clients.emplace_back([&] {
            // fetch_add hands out tickets 0 to 49 across the five threads, so exactly 50 requests
            // are made, whichever thread makes each one.
            while (next.fetch_add(1) < 50) {
                const std::string r = fetch(d.port(), request);
                if (test::statusOf(r) == "HTTP/1.0 200 OK") ++ok;
                // Counts whole replies, headers included.
                bytes += r.size();
            }
        });
    }
    for (auto& t : clients) t.join();
    const double took = msSince(t0);
    done = true;
    sampler.join();
    const long after = rssKb(d.pid());
    // The second reading 10 s later shows whether the memory used by the admin pages is given
    // back.
    std::this_thread::sleep_for(Ms(10000));
    const long later = rssKb(d.pid());
    std::printf("%d servers: 50 admin pages (%d OK, %.1f MB each) in %.0f ms\n", servers, ok.load(),
                static_cast<double>(bytes.load()) / 50 / 1e6, took);
    std::printf(
        "RSS before admin use %.1f MB, peak %.1f MB, after %.1f MB, 10 s later %.1f MB "
        "(%+.1f MB)\n",
        before / 1024.0, peak / 1024.0, after / 1024.0, later / 1024.0, (later - before) / 1024.0);
    return 0;
}

// One wrong password from `from` on a new connection.
void guessFrom(const Daemon& d, const std::string& from, int n) {
    fetch(d.port(), "GET /admin.cgi HTTP/1.0\r\n" + basic("op:guess" + std::to_string(n)) + "\r\n",
          from.c_str());
}

// `total` guesses from `addressOf(n)`, four clients at a time.
template <class AddressOf>
void guessMany(const Daemon& d, int total, AddressOf addressOf) {
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            // Each n in [0, total) is claimed atomically by exactly one thread.
            for (int n; (n = next.fetch_add(1)) < total;) guessFrom(d, addressOf(n), n);
        });
    }
    for (auto& t : clients) t.join();
}

int guessReplay(const std::string& binary) {
    {
        Daemon d(binary, 0);
        if (!d.ok()) return 1;
        const auto t0 = Clock::now();
        // Taking n modulo 2000 gives each address exactly 5 guesses: 10000 / 2000, at n, n + 2000
        // and so on.
        guessMany(d, 10000, [](int n) { return loopback(n % 2000); });
        const double took = msSince(t0);
        // A fresh daemon for this step, so its log lines come only from these 10000 guesses.
        std::printf("2000 addresses x 5 guesses in %.0f ms: %zu passwords checked\n", took,
                    count(d.log(), " - Wrong password from "));
    }
    // A locked address, then 4100 other addresses guessing once each, then its right password.
    Daemon d(binary, 0);
    if (!d.ok()) return 1;
    // loopback() never yields a third octet of 0, so this address never appears among the others.
    // That lets the report subtract its own lines to count theirs.
    const std::string locked = "127.0.0.9";
    // Four or five checked, locked for 1 s; then once after each wait: locked for 4 s.
    for (int i = 0; i < 6; ++i) guessFrom(d, locked, i);
    std::this_thread::sleep_for(Ms(1100));
    guessFrom(d, locked, 6);
    std::this_thread::sleep_for(Ms(2100));
    guessFrom(d, locked, 7);
    // Timed from the eighth guess, so both `others` and `rightAt` are measured from the last lock.
    const auto lockedAt = Clock::now();
    guessMany(d, 4100, [](int n) { return loopback(n); });
    const double others = msSince(lockedAt);
    const std::string right = fetch(
        d.port(), "GET /admin.cgi HTTP/1.0\r\n" + basic(std::string("op:") + kPassword) + "\r\n",
        locked.c_str());
    // This includes the time the 4100 other guesses took.
    const double rightAt = msSince(lockedAt);
    const std::string text = d.log();
    const std::string status = test::statusOf(right);
    std::printf(
        "locked %s, then 4100 others in %.0f ms (%zu of their passwords checked); its "
        "right password %.0f ms after the lock: %s (%s)\n",
        locked.c_str(), others,
        count(text, " - Wrong password from ") -
            count(text, " - Wrong password from " + locked + " "),
        rightAt, status.c_str(),
        status == "HTTP/1.0 200 OK" ? "the lock was dropped" : "still locked");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "guess" needs no SERVERS argument, so two arguments are enough.
    if (argc < 3) {
        std::fprintf(stderr,
                     "Usage: routes_replay ZARNIK listen SERVERS [SECONDS] | admin SERVERS | "
                     "guess\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Room for 10000 servers' checks and wrk's connections beside them, where the system allows
    // (the daemon inherits the limit).
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Asks for a soft limit of 65536 and a hard limit of at least that. Raising the hard limit can
    // be refused, and then the soft limit is set to the existing hard limit instead.
    rlimit wanted{65536, std::max<rlim_t>(rl.rlim_max, 65536)};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Prints the limit actually in force after either attempt.
    std::printf("open-file limit %llu\n", static_cast<unsigned long long>(rl.rlim_cur));
    const std::string binary = argv[1];
    const std::string what = argv[2];
    // Defaults to 2000 servers. "guess" ignores this value.
    const int servers = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (what == "listen")
        return listenReplay(binary, servers, argc > 4 ? std::atoi(argv[4]) : 10,
                            argc > 5 ? std::atoi(argv[5]) : 200);
    if (what == "admin") return adminReplay(binary, servers);
    if (what == "guess") return guessReplay(binary);
    // Not listed in the usage line. Prints three page bodies, one per line.
    if (what == "dump") {
        // The pages of a station, to compare two builds' bytes.
        Daemon d(binary, servers);
        if (!d.ok()) return 1;
        for (const char* target : {"/listen.pls", "/listen.pls?s=7", "/index.html"})
            std::printf("%s\n", test::bodyOf(fetch(d.port(), std::string("GET ") + target +
                                                                 " HTTP/1.0\r\n\r\n"))
                                    .c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown replay: %s\n", what.c_str());
    return 2;
}
