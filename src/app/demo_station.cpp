/*
 * Runs the simulated servers of a demo directory as a child process. The config file is written
 * from kDemoServers, the simulator is forked and exec'd with a base port, and launch polls a ready
 * file that reports the base and count actually served. start records that base in demo.txt so
 * later runs ask for the same ports. Rows and the web-site host are found by walking kDemoServers
 * in order with consecutive ports from the base, so the table's order and counts must match what
 * the simulator serves. When the remembered ports could not be had, oldBase_ differs from
 * basePort_, and remapRows and remapHost carry addresses over.
 */
#include "app/demo_station.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "model/file_io.h"

namespace zarnik {

namespace {

constexpr const char* kDemoFile = "demo.txt";
constexpr const char* kDemoConfig = "demo_servers.conf";

// The demo's servers, in port order: a few of each kind the station knows, some healthy, some
// failing the ways real servers fail. `path` is appended to the row's address; `user` and
// `password` go to the settings' AuthList for the row.
struct DemoServer {
    // Written to the config unexpanded, followed by " count=N".
    const char* line;  // streamsim config line
    // Number of consecutive ports this kind takes, even when the row is not listed.
    int count;
    const char* path;
    const char* user;
    const char* password;
    // Unlisted rows still take their ports, so later kinds keep their places.
    bool listed;  // false for the Live365 web site, which is not a stream server
};
constexpr DemoServer kDemoServers[] = {
    {"shoutcast name=\"Demo SHOUTcast {i}\" listeners=40 max=100", 3, "", "", "", true},
    {"shoutcast-nosource name=\"Demo SHOUTcast (no source)\"", 1, "", "", "", true},
    {"steamcast path=live name=\"Demo Steamcast {i}\" listeners=20 max=64", 2, "/live", "", "",
     true},
    {"icecast2 path=stream name=\"Demo Icecast {i}\" max=200", 2, "/stream", "admin", "hackme",
     true},
    {"nanocaster name=\"Demo Live365 {i}\" user=demo{i} password=demo listeners=10 max=50", 2, "",
     "demo{i}", "demo", true},
    {"zarnik name=\"Demo Zarnik peer\" max=500", 1, "", "admin", "admin", true},
    {"icecast1", 1, "", "", "", true},
    {"other", 1, "", "", "", true},
    {"redirect target=@0", 1, "", "", "", true},
    {"slow delay=3", 1, "", "", "", true},
    {"live365", 1, "", "", "", false},
};

// Replaces every "{i}" with the 0-based index within its kind, e.g. "demo{i}" with i=1 gives
// "demo1".
std::string expand(std::string text, int i) {
    for (auto at = text.find("{i}"); at != std::string::npos; at = text.find("{i}"))
        text.replace(at, 3, std::to_string(i));
    return text;
}

// One line per kind, in table order; the simulator gets no port numbers from this text, only the
// base on its command line.
std::string demoConfigText() {
    std::string text = "# The demo station's simulated servers, one line per kind.\n";
    for (const DemoServer& d : kDemoServers)
        text += std::string(d.line) + " count=" + std::to_string(d.count) + "\n";
    return text;
}

// A missing or unreadable file gives an empty string, which callers treat as holding no keys.
std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool isNewStationDir(const StationDir& dir) {
    std::error_code ec;
    return !std::filesystem::exists(dir.ini(), ec) && !std::filesystem::exists(dir.session(), ec);
}

bool DemoSimulator::isDemoDir(const StationDir& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir.file(kDemoFile), ec);
}

std::string DemoSimulator::simulatorBinary() {
    // A non-empty ZARNIK_STREAMSIM wins over any file found on disk.
    if (const char* env = std::getenv("ZARNIK_STREAMSIM"); env && *env) return env;
    // Beside the build tree's zarnik: build/src/app/zarnik -> build/tools/streamsim/streamsim.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto candidate = self.parent_path() / "../../tools/streamsim/streamsim";
        // The build-tree layout is tried first, then a simulator in the same folder as this
        // program.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
        candidate = self.parent_path() / "streamsim";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

bool DemoSimulator::start(const StationDir& dir, std::string* error) {
    // Stays 0 when demo.txt is missing or a base= value does not parse; when there are several
    // base= lines, the last one wins.
    int remembered = 0;
    {
        std::istringstream in(readText(dir.file(kDemoFile)));
        std::string key;
        while (std::getline(in, key)) {
            if (key.rfind("base=", 0) == 0) remembered = std::atoi(key.c_str() + 5);
        }
    }
    oldBase_ = remembered;
    // The remembered ports are tried without a message; if that launch fails, base 0 is passed
    // instead, and the simulator reports the base it used in the ready file.
    if (remembered > 0 && launch(dir, remembered, nullptr)) return true;
    if (!launch(dir, 0, error)) return false;
    // Only written after the fallback launch, so demo.txt names the ports this run actually
    // serves.
    writeFileAtomically(dir.file(kDemoFile),
                        "# Ports of the demo's simulated servers (tools/streamsim --demo).\nbase=" +
                            std::to_string(basePort_) + "\ncount=" + std::to_string(count_) + "\n",
                        nullptr, FileAccess::Private);
    return true;
}

bool DemoSimulator::launch(const StationDir& dir, int basePort, std::string* error) {
    const std::string binary = simulatorBinary();
    if (binary.empty()) {
        if (error) *error = "the simulator tools/streamsim was not found (set ZARNIK_STREAMSIM)";
        return false;
    }
    const auto readyFile = dir.file("demo.ready");
    // A ready file left over from an earlier run would otherwise be read as this child's answer.
    std::filesystem::remove(readyFile);
    const std::string base = std::to_string(basePort);
    const std::string logFile = dir.file("demo_streamsim.log").string();
    const std::string ready = readyFile.string();
    const std::string config = dir.file(kDemoConfig).string();
    if (!writeFileAtomically(config, demoConfigText(), error, FileAccess::Private)) return false;
    // Taken before fork so that the child can tell whether the parent already died before prctl
    // took effect.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The simulator lives only as long as the station that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(1);
        // The station blocks SIGINT and SIGTERM, and that mask survives exec; left blocked, the
        // SIGTERM from stop or from the parent's death would never end the simulator.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int devnull = ::open("/dev/null", O_RDWR);
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (devnull >= 0) ::dup2(devnull, 0);
        if (devnull >= 0) ::dup2(devnull, 1);
        // dup2 clears close-on-exec on descriptor 2, so the log stays open as stderr after exec
        // even though it was opened with O_CLOEXEC.
        if (log >= 0) ::dup2(log, 2);
        ::execl(binary.c_str(), binary.c_str(), "--config", config.c_str(), "--vary", "15",
                "--base-port", base.c_str(), "--ready-file", ready.c_str(),
                static_cast<char*>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        std::istringstream in(readText(readyFile));
        std::string word;
        int b = 0, n = 0;
        // The ready file holds "READY base count"; a partly written or empty file fails this parse
        // and is polled again after 20 ms, for up to 15 s.
        if (in >> word >> b >> n && word == "READY" && n > 0) {
            pid_ = pid;
            basePort_ = b;
            count_ = n;
            std::filesystem::remove(readyFile);
            return true;
        }
        int status = 0;
        // A child that has already exited is reaped here, so the failure shows at once instead of
        // after the timeout.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (error) *error = "the simulator stopped at once (see " + logFile + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (error) *error = "the simulator did not get ready (see " + logFile + ")";
    return false;
}

// SIGTERM first, then SIGKILL after 5 s. Setting pid_ to -1 makes a second call, for example from
// the destructor, do nothing.
void DemoSimulator::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::vector<DemoSimulator::Row> DemoSimulator::rowsAt(int base) const {
    std::vector<Row> out;
    int port = base;
    for (const DemoServer& d : kDemoServers) {
        // The port advances for unlisted rows too. With base 9000 the kinds take 9000–9002, 9003,
        // 9004–9005 with "/live", and so on, up to the unlisted 9015.
        for (int i = 0; i < d.count; ++i, ++port) {
            if (!d.listed) continue;
            out.push_back({"127.0.0.1:" + std::to_string(port) + d.path, expand(d.user, i),
                           expand(d.password, i)});
        }
    }
    return out;
}

std::vector<DemoSimulator::Row> DemoSimulator::rows() const {
    return rowsAt(basePort_);
}

std::string DemoSimulator::live365HostAt(int base) {
    int port = base;
    for (const DemoServer& d : kDemoServers) {
        if (std::string_view(d.line).rfind("live365", 0) == 0) break;
        port += d.count;
    }
    return "127.0.0.1:" + std::to_string(port);
}

std::string DemoSimulator::live365Host() const {
    return live365HostAt(basePort_);
}

std::string DemoSimulator::remapHost(const std::string& address) const {
    // Only an address exactly equal to the site's old host:port is moved; any other host is kept
    // as given.
    if (oldBase_ <= 0 || oldBase_ == basePort_ || address != live365HostAt(oldBase_))
        return address;
    return live365Host();
}

std::vector<std::pair<std::string, std::string>> DemoSimulator::remapRows(ServerList& list) const {
    std::vector<std::pair<std::string, std::string>> moved;
    if (oldBase_ <= 0 || oldBase_ == basePort_) return moved;
    const auto before = rowsAt(oldBase_);
    const auto after = rowsAt(basePort_);
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        const int row = list.find(before[i].address);
        if (row >= 0 && list.edit(static_cast<std::size_t>(row), after[i].address, false) ==
                            ServerList::EditResult::Edited)
            moved.emplace_back(before[i].address, after[i].address);
    }
    return moved;
}

}  // namespace zarnik
