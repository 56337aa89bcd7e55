// One full check cycle against N simulated SHOUTcast servers on loopback (tools/streamsim):
// the cycle's wall time, the process's peak memory (VmHWM) and its peak thread count.
//
//   build/bench/cycle_bench              # N = 100, 1000, 10000, each in a fresh process, then
//                                        # 10000 servers that each answer after 1 s, so that
//                                        # every probe thread is alive at once
//   build/bench/cycle_bench 10000 [DELAY] # one N (DELAY: seconds before each server answers)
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

int runOne(int n, const std::string& delay) {
    raiseFileLimit();
    std::unique_ptr<test::StreamSim> sim;
    try {
        sim = std::make_unique<test::StreamSim>("shoutcast count=" + std::to_string(n) +
                                                " listeners=5 max=10 bitrate=128 delay=" + delay +
                                                "\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cycle_bench: streamsim did not start for N=%d: %s\n", n, e.what());
        return 1;
    }
    ManualClock clock;
    StationOptions options;
    options.clock = &clock;
    Station station(std::move(options));
    station.call([&] {
        for (int i = 0; i < n; ++i) station.list().add(sim->address(static_cast<size_t>(i)));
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
    while (station.totals().touchCount == 0 || station.cycleBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    station.waitIdle(600000);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    done.store(true);
    sampler.join();

    const ListTotals totals = station.totals();
    int online = 0;
    for (const auto& row : station.list().rows()) {
        std::lock_guard guard(row->listGuard);
        if (row->entry.status == "Online") ++online;
    }
    std::printf(
        "N=%-6d delay %ss  cycle %.3f s  peak memory %.1f MB (VmHWM; %.1f MB before the cycle)  "
        "peak threads %ld  online %d/%d  listeners %d (expected %d)\n",
        n, delay.c_str(), seconds, static_cast<double>(statusField("VmHWM")) / 1024.0,
        static_cast<double>(hwmBefore) / 1024.0, peakThreads.load(), online, n,
        totals.totalListeners, 5 * n);
    std::fflush(stdout);
    station.close();
    return online == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const int n = std::atoi(argv[1]);
        if (n < 1 || n > 10000) {
            std::fprintf(stderr,
                         "usage: cycle_bench [N [DELAY]]\n"
                         "  one check cycle against N simulated servers (1..10000) that answer\n"
                         "  after DELAY seconds; with no arguments: 100, 1000, 10000, and 10000\n"
                         "  with a 1 s delay, each in its own process\n");
            return 2;
        }
        return runOne(n, argc > 2 ? argv[2] : "0");
    }
    // Each run in a process of its own, so that each peak is its own.
    int status = 0;
    const std::pair<const char*, const char*> runs[] = {
        {"100", "0"}, {"1000", "0"}, {"10000", "0"}, {"10000", "1"}};
    for (auto [n, delay] : runs) {
        pid_t pid = -1;
        char* args[] = {argv[0], const_cast<char*>(n), const_cast<char*>(delay), nullptr};
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return 1;
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
    }
    return status;
}
