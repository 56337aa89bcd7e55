// One full check cycle against N simulated SHOUTcast servers on loopback (tools/streamsim):
// the cycle's wall time, the process's peak memory (VmHWM) and its peak thread count, with the
// figures recorded in bench/figures.md on the line below where there are some.
//
//   build/bench/cycle_bench            # N = 100, 1000, 10000, each answering at once and after
//                                      # 1 s (every probe alive at once); each run in a fresh
//                                      # process
//   build/bench/cycle_bench N [DELAY]
//                                      # one run (DELAY: seconds before each server answers)
//
// The servers are spread over simulators of at most 5000 each: one simulator holds a listening
// socket and a connection per server, and a machine's open-file limit is often 20000.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/allocator.h"
#include "monitor/clock.h"
#include "monitor/station.h"
#include "probe/net.h"
#include "support/streamsim.h"

namespace {

using namespace zarnik;
using Clock = std::chrono::steady_clock;

long statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

constexpr int kServersPerSim = 5000;

// The figures recorded in bench/figures.md (the median of three runs, same machine), printed
// next to each run's own.
struct Recorded {
    int n;
    const char* delay;
    double seconds, megabytes;
};
constexpr Recorded kRecorded[] = {
    {10000, "1", 1.739, 55.9},
    {10000, "0", 1.023, 40.8},
};

void printRecorded(int n, const std::string& delay) {
    for (const Recorded& r : kRecorded) {
        if (r.n == n && delay == r.delay)
            std::printf(
                "%-7s N=%-6d delay %ss  cycle %.3f s  peak memory %.1f MB (VmHWM; "
                "recorded in bench/figures.md)\n",
                "figures", n, r.delay, r.seconds, r.megabytes);
    }
}

int runOne(int n, const std::string& delay) {
    tuneAllocatorForStation();  // as the station's program does
    raiseFileLimit();
    std::vector<std::unique_ptr<test::StreamSim>> sims;
    std::vector<std::string> addresses;
    try {
        for (int first = 0; first < n; first += kServersPerSim) {
            const int count = std::min(kServersPerSim, n - first);
            sims.push_back(std::make_unique<test::StreamSim>(
                "shoutcast count=" + std::to_string(count) +
                " listeners=5 max=10 bitrate=128 delay=" + delay + "\n"));
            for (int i = 0; i < count; ++i)
                addresses.push_back(sims.back()->address(static_cast<size_t>(i)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cycle_bench: streamsim did not start for N=%d: %s\n", n, e.what());
        return 1;
    }
    ManualClock clock;
    StationOptions options;
    options.clock = &clock;
    Station station(std::move(options));
    station.loadList([&](ServerList& list, ListTotals&) {
        for (const std::string& address : addresses) list.add(address);
    });
    const long hwmBefore = statusField("VmHWM");

    std::atomic<bool> done{false};
    std::atomic<long> peakThreads{0};
    std::thread sampler([&] {
        while (!done.load()) {
            const long t = statusField("Threads");
            if (t > peakThreads.load()) peakThreads.store(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto t0 = Clock::now();
    station.toggleLogging();  // the first cycle starts with the command
    while (station.snapshot()->totals.touchCount == 0 || station.cycleBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    station.waitIdle(600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    done.store(true);
    sampler.join();

    const ListTotals totals = station.freshSnapshot()->totals;
    int online = 0;
    for (const ServerEntry& entry : station.freshSnapshot()->servers)
        if (entry.status == "Online") ++online;
    std::printf(
        "%-7s N=%-6d delay %ss  cycle %.3f s  peak memory %.1f MB (VmHWM; %.1f MB before the "
        "cycle)  peak threads %ld  online %d/%d  listeners %lld (expected %d)\n",
        "loops", n, delay.c_str(), seconds, static_cast<double>(statusField("VmHWM")) / 1024.0,
        static_cast<double>(hwmBefore) / 1024.0, peakThreads.load(), online, n,
        static_cast<long long>(totals.totalListeners), 5 * n);
    printRecorded(n, delay);
    std::fflush(stdout);
    station.close();
    return online == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::vector<std::string> args(argv + 1, argv + argc);
        const int n = std::atoi(args.empty() ? "0" : args[0].c_str());
        if (n < 1 || n > 10000 || args.size() > 2) {
            std::fprintf(stderr,
                         "usage: cycle_bench [N [DELAY]]\n"
                         "  one check cycle against N simulated servers (1..10000) that answer\n"
                         "  after DELAY seconds; with no arguments: 100, 1000 and 10000 servers\n"
                         "  answering at once and after 1 s, each in its own process\n");
            return 2;
        }
        return runOne(n, args.size() > 1 ? args[1] : "0");
    }
    // Each run in a process of its own, so that each peak is its own.
    int status = 0;
    for (const char* delay : {"0", "1"}) {
        for (const char* n : {"100", "1000", "10000"}) {
            pid_t pid = -1;
            char* args[] = {argv[0], const_cast<char*>(n), const_cast<char*>(delay), nullptr};
            if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return 1;
            int ws = 0;
            ::waitpid(pid, &ws, 0);
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
        }
    }
    return status;
}
