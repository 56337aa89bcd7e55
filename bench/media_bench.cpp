// Streams one large file from the media directory to several players at once: aggregate
// throughput and how much the process's memory grows over its size at rest.
//
//   build/bench/media_bench                 # a 200 MB file to 4 players
//   build/bench/media_bench SIZE_MB PLAYERS
//
// Players run as threads of this process over loopback, each reading into a 64 KiB buffer, so
// their share (a few stacks and buffers) is counted against the server too.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_web_host.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/web_admin_server.h"

namespace {

using namespace zarnik;
using Clock = std::chrono::steady_clock;

// Returns the number after "Name:" in this process's status file, which the kernel gives in kB for
// VmRSS and VmHWM. The key keeps its colon, so "VmHWM" cannot match a longer field name. Returns
// -1 when no line has that prefix.
long statusKb(const char* name) {
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

// One player: fetches the file and counts the bytes after the header.
long long play(int port) {
    test::Client client(port);
    const std::string request =
        "GET /media/big.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Lavf/59.27.100\r\n\r\n";
    // A failed connect or send gives -1 rather than 0, and main then counts that player as adding
    // no bytes.
    if (!client.ok() || !client.send(request)) return -1;
    std::vector<char> buf(64 * 1024);
    std::string head;
    long long body = 0;
    bool inBody = false;
    for (;;) {
        // The loop ends only when recv returns 0 or an error, so the byte count depends on the
        // server closing the connection after the body.
        const ssize_t n = ::recv(client.fd(), buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (inBody) {
            body += n;
            continue;
        }
        // The header can span several reads, so it builds up in `head` until the blank line shows
        // up. Bytes after the blank line in that same read are already body: if head is 300 bytes
        // and the blank line starts at 200, then 300 - 200 - 4 = 96 body bytes are counted.
        head.append(buf.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            inBody = true;
            body += static_cast<long long>(head.size() - end - 4);
            head.clear();
        }
    }
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    const long long sizeMb = argc > 1 ? std::atoll(argv[1]) : 200;
    const int players = argc > 2 ? std::atoi(argv[2]) : 4;
    if (sizeMb <= 0 || players <= 0) {
        std::fprintf(stderr, "usage: media_bench [SIZE_MB [PLAYERS]]\n");
        return 2;
    }
    test::TempDir dir("zarnik-media-bench-");
    const std::filesystem::path music = dir.path / "music";
    std::filesystem::create_directory(music);
    {
        std::ofstream out(music / "big.mp3", std::ios::binary);
        std::string chunk(1 << 20, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
        // The file is the same 1 MiB chunk written sizeMb times. The stream's error state sticks,
        // so one check after the loop catches a failed write anywhere in it.
        for (long long i = 0; i < sizeMb; ++i) out.write(chunk.data(), chunk.size());
        if (!out) {
            std::fprintf(stderr, "cannot write the %lld MB test file in %s\n", sizeMb,
                         dir.path.c_str());
            return 1;
        }
    }
    // Shifting by 20 gives the bytes of sizeMb whole chunks, for example 200 gives 209715200. A
    // player counts as complete only when its body is exactly this size.
    const long long fileBytes = sizeMb << 20;

    test::FakeWebHost host;
    WebAdminServer server(host);
    server.setBindAddress("127.0.0.1");
    if (!server.start(music.string(), "/index.html", 0, 30000)) {
        std::fprintf(stderr, "the web service did not start: %s\n", server.lastError().c_str());
        return 1;
    }
    // The resting figure is read after the file is written and the service has started, but before
    // any player connects, so the growth shown later is only from serving.
    const long restKb = statusKb("VmRSS");

    std::vector<std::thread> threads;
    std::vector<long long> got(static_cast<std::size_t>(players), 0);
    const auto start = Clock::now();
    for (int i = 0; i < players; ++i) {
        threads.emplace_back(
            [&, i] { got[static_cast<std::size_t>(i)] = play(server.boundPort()); });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The peak is read after every player has joined, so it covers the whole transfer.
    const long peakKb = statusKb("VmHWM");
    server.shutdown();

    long long total = 0;
    int complete = 0;
    for (const long long g : got) {
        total += std::max(g, 0LL);
        if (g == fileBytes) ++complete;
    }
    std::printf("media_bench: %lld MB file to %d players at once\n", sizeMb, players);
    std::printf("  complete bodies    %d of %d\n", complete, players);
    std::printf("  time               %.2f s\n", seconds);
    std::printf("  throughput         %.1f MB/s in all, %.1f MB/s per player\n",
                total / 1048576.0 / seconds, total / 1048576.0 / seconds / players);
    std::printf("  memory at rest     %.1f MB (VmRSS)\n", restKb / 1024.0);
    std::printf("  peak memory        %.1f MB (VmHWM), %.1f MB over rest (goal: under 64 MB)\n",
                peakKb / 1024.0, (peakKb - restKb) / 1024.0);
    // Exits 0 only when every player received the full file.
    return complete == players ? 0 : 1;
}
