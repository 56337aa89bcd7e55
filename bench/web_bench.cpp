// Web service throughput against nginx, and its answer time under a flood of idle connections.
//
//   web_bench [SERVERS] [SECONDS] [CONNECTIONS]     (defaults 1000, 5, 32)
//
// Loads a station of SERVERS servers (filled in by a scripted probe), starts its web service on
// loopback, saves the bytes of "/index.html" and "/znk.xml" as static files for an nginx started
// here with its own configuration in a temporary folder, and runs wrk against both, one after
// the other, with keep-alive. Prints requests per second and the ratio. Then holds 2000 idle
// connections open and times a normal client asking for "/index.html" meanwhile.
// Needs wrk and nginx (Debian packages of those names).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/clock.h"
#include "monitor/station.h"
#include "probe/probe_loop.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zarnik;

namespace {

// CPU seconds (user and system) used so far by process `pid` and its children that are still
// running (nginx's workers).
double cpuSeconds(pid_t pid) {
    const long tick = ::sysconf(_SC_CLK_TCK);
    auto one = [&](const std::string& statPath, pid_t* parent) -> double {
        std::ifstream in(statPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        if (f.size() < 13) return 0;
        if (parent) *parent = std::atoi(f[1].c_str());
        return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(tick);
    };
    double total = one("/proc/" + std::to_string(pid) + "/stat", nullptr);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t parent = 0;
        const double cpu = one(entry.path().string() + "/stat", &parent);
        if (parent == pid) total += cpu;
    }
    return total;
}

struct WrkResult {
    double perSecond = -1;
    double requests = 0;
};

// Requests per second and requests done that wrk reports.
WrkResult wrk(const std::string& url, int seconds, int connections) {
    const std::string cmd = "wrk -t2 -c" + std::to_string(connections) + " -d" +
                            std::to_string(seconds) + "s -H 'Connection: Keep-Alive' " + url +
                            " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    const std::size_t at = out.find("Requests/sec:");
    if (at == std::string::npos) {
        std::fprintf(stderr, "wrk: %s\n", out.c_str());
        return {};
    }
    if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
        std::fprintf(stderr, "wrk reported errors for %s:\n%s\n", url.c_str(), out.c_str());
    WrkResult r;
    r.perSecond = std::atof(out.c_str() + at + 13);
    const std::size_t done = out.find(" requests in ");
    if (done != std::string::npos) {
        const std::size_t from = out.rfind('\n', done) + 1;
        r.requests = std::atof(out.c_str() + from);
    }
    return r;
}

// nginx serving `root` on loopback from a configuration of its own; stopped by the destructor.
class Nginx {
  public:
    Nginx(const fs::path& work, const fs::path& root, int port) {
        const fs::path conf = work / "nginx.conf";
        for (const char* d : {"body", "proxy", "fastcgi", "uwsgi", "scgi", "logs"})
            fs::create_directories(work / d);
        std::ofstream(conf) << "worker_processes auto;\ndaemon off;\npid " << (work / "nginx.pid")
                            << ";\nerror_log " << (work / "logs/error.log")
                            << ";\nevents { worker_connections 8192; }\nhttp {\n"
                            << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                            << "  keepalive_requests 1000000;\n"
                            << "  client_body_temp_path " << (work / "body") << ";\n"
                            << "  proxy_temp_path " << (work / "proxy") << ";\n"
                            << "  fastcgi_temp_path " << (work / "fastcgi") << ";\n"
                            << "  uwsgi_temp_path " << (work / "uwsgi") << ";\n"
                            << "  scgi_temp_path " << (work / "scgi") << ";\n"
                            << "  types { text/html html; text/xml xml; }\n"
                            << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root
                            << ";\n  }\n}\n";
        test::spawnLogged({"/usr/sbin/nginx", "-p", work.string(), "-c", conf.string()},
                          work / "nginx.out", work / "nginx.err", pid_);
        ok_ = pid_ > 0 && test::waitFor([&] { return test::Client(port).ok(); });
        if (!ok_)
            std::fprintf(stderr, "nginx did not start: %s\n",
                         test::readFile(work / "nginx.err").c_str());
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }

  private:
    pid_t pid_ = -1;
    bool ok_ = false;

  public:
    pid_t pid() const { return pid_; }
};

// Every server answers at once with figures of its own.
Task<void> answerAtOnce(ProbeLoop&, ProbeHost&, RowHandle row, CancelToken&) {
    {
        std::lock_guard guard(row->listGuard);
        ServerEntry& e = row->entry;
        e.address = row->cell(Column::Server);
        const std::string n = e.address.substr(e.address.find(':') + 1);
        e.serverType = "SHOUTcast";
        e.listeners = Figure::of(std::atoi(n.c_str()) % 97);
        e.maxListeners = Figure::of(100);
        e.bitrate = Figure::of(128);
        e.description = "Benchmark Radio " + n + " - All Hits, All Day";
        e.currentSong = "Artist " + n + " - A Song Title Long Enough";
        e.status = "Online";
    }
    co_return;
}

}  // namespace

int main(int argc, char** argv) {
    const int servers = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 32;
    if (servers < 1 || servers > 10000 || seconds < 1 || connections < 1) {
        std::fprintf(stderr, "Usage: web_bench [SERVERS 1..10000] [SECONDS] [CONNECTIONS]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);

    test::TempDir work("zarnik-webbench-");
    ManualClock clock;
    StationOptions options;
    options.clock = &clock;
    options.stationDir = work.path;
    options.webBindAddress = "127.0.0.1";
    options.probeGapMs = 0;
    options.probe = answerAtOnce;
    Station station(std::move(options));
    AppSettings s;
    s.WebAdminPort = test::freeLoopbackPort();
    s.WebAdminAuthorizeAll = false;
    s.WebAdminMaxUser = 100000;
    station.setSettings(s);
    station.loadList([&](ServerList& list, ListTotals&) {
        for (int i = 0; i < servers; ++i)
            list.add("radio" + std::to_string(i) + ".example:" + std::to_string(8000 + i));
    });
    station.toggleLogging();
    station.waitIdle(60000);
    station.tick();  // copies the checked list into the web service's snapshot
    if (!station.startWebService()) {
        std::fprintf(stderr, "web service: %s\n", station.webServiceError().c_str());
        return 1;
    }
    const int port = station.webServicePort();

    // nginx's workers run as another user: the folders must be readable for them.
    const fs::path www = work.path / "www";
    fs::create_directories(www);
    fs::permissions(work.path, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    const std::string index = test::bodyOf(test::get(port, "/index.html"));
    const std::string xml = test::bodyOf(test::get(port, "/znk.xml"));
    std::ofstream(www / "index.html", std::ios::binary) << index;
    std::ofstream(www / "znk.xml", std::ios::binary) << xml;
    std::printf("station of %d servers: /index.html %zu bytes, /znk.xml %zu bytes\n", servers,
                index.size(), xml.size());

    const int nginxPort = test::freeLoopbackPort();
    Nginx nginx(work.path / "nginx", www, nginxPort);
    if (!nginx.ok()) return 1;

    std::printf("wrk: 2 threads, %d connections, %d s each, keep-alive\n", connections, seconds);
    // CPU time per request as well: on a busy machine the rates follow the scheduler more
    // than the servers, the CPU each server spends per request much less so.
    std::printf("%-12s %13s %13s %6s %14s %14s\n", "path", "zarnik req/s", "nginx req/s", "ratio",
                "zarnik us/req", "nginx us/req");
    for (const char* path : {"/index.html", "/znk.xml"}) {
        double cpu0 = cpuSeconds(::getpid());
        const WrkResult ours =
            wrk("http://127.0.0.1:" + std::to_string(port) + path, seconds, connections);
        const double oursCpu = cpuSeconds(::getpid()) - cpu0;
        cpu0 = cpuSeconds(nginx.pid());
        const WrkResult theirs =
            wrk("http://127.0.0.1:" + std::to_string(nginxPort) + path, seconds, connections);
        const double theirsCpu = cpuSeconds(nginx.pid()) - cpu0;
        std::printf("%-12s %13.0f %13.0f %6.2f %14.1f %14.1f\n", path, ours.perSecond,
                    theirs.perSecond,
                    theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0.0,
                    ours.requests > 0 ? 1e6 * oursCpu / ours.requests : 0.0,
                    theirs.requests > 0 ? 1e6 * theirsCpu / theirs.requests : 0.0);
        std::fflush(stdout);
    }

    // A flood of idle connections, and a normal client meanwhile.
    std::vector<std::unique_ptr<test::Client>> idle;
    for (int i = 0; i < 2000; ++i) {
        auto client = std::make_unique<test::Client>(port);
        if (!client->ok()) break;
        idle.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = test::get(port, "/index.html");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("with %zu idle connections open: /index.html (%zu bytes, %s) in %.1f ms\n",
                idle.size(), reply.size(), reply.substr(0, reply.find("\r\n")).c_str(), ms);
    idle.clear();
    station.close();
    return 0;
}
