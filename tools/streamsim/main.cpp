// streamsim: simulated stream servers on consecutive loopback ports, for tests, the demo
// station and benchmarks. See README.md for the config format.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "server.h"

namespace {

// Printed on stdout for --help, and on stderr before an unknown-argument or no-servers failure.
constexpr const char* kUsage =
    "usage: streamsim [--config FILE]... [--kind KIND [--count N] [KEY=VALUE]...]... [--demo]\n"
    "                 [--base-port N] [--ready-file FILE] [--log FILE]\n"
    "                 [--vary SECONDS] [--seed N] [--watch-fd FD]\n"
    "                 [--fd-limit N]\n"
    "Serves one simulated stream server per configured line (times its count) on consecutive\n"
    "ports of 127.0.0.1 from --base-port (0, the default: any free range), then prints\n"
    "\"READY <base-port> <count>\". Stops on SIGTERM or SIGINT, or when the pipe FD (given by\n"
    "--watch-fd) reports its writer gone.\n"
    "Kinds: shoutcast shoutcast-nosource shoutcast2 steamcast icecast1 icecast2 nanocaster\n"
    "       live365 zarnik other redirect silent slow close reset http11 dnas2\n";

// A few servers of each kind with changing figures, for the demo station. The Live365 web
// host is the last-but-one server; its two stations are the nanocaster lines.
constexpr const char* kDemo =
    R"demo(shoutcast count=3 name="Demo SHOUTcast {i}" listeners=40 max=100
shoutcast-nosource name="Demo SHOUTcast (no source)"
shoutcast2
steamcast count=2 path=live name="Demo Steamcast &#38; Friends {i}" listeners=20 max=64
icecast2 count=2 path=stream name="Demo Icecast {i}" max=200
icecast1
nanocaster count=2 name="Demo Live365 {i}" user=demo{i} password=demo listeners=10 max=50
zarnik name="Demo Zarnik peer" max=500
other
redirect target=@0
slow delay=3
live365
silent
)demo";

// Reads the whole file in binary mode. Returns false only when the file cannot be opened.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// Parses the whole text as base 10 within [lo, hi]. errno is cleared first so an earlier error
// cannot fail the parse. Out-of-range input fails through errno or the bounds, and empty text
// fails because end == text.
bool parseInt(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= lo && value <= hi;
}

// Prints the message with the program prefix and returns exit status 2, which main returns
// directly.
int fail(const std::string& message) {
    std::fprintf(stderr, "streamsim: %s\n", message.c_str());
    return 2;
}

}  // namespace

// Arguments are handled in order. Servers are appended to options.servers as they come, and that
// order sets each server's index, port offset, {n} value and what @N refers to.
int main(int argc, char** argv) {
    streamsim::Options options;
    bool demo = false;
    bool varySet = false;
    std::vector<std::string> shortcut;  // the --kind line being collected
    auto flushShortcut = [&]() -> std::optional<streamsim::ParseError> {
        if (shortcut.empty()) return std::nullopt;
        auto err = streamsim::parseWords(shortcut, 0, options.servers);
        shortcut.clear();
        return err;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing i. Gives nullptr when the option is the last
        // argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--config") {
            const char* path = value();
            if (path == nullptr) return fail("--config needs a file");
            // The pending --kind line is appended before the file's servers, so the servers keep
            // command-line order.
            if (auto err = flushShortcut()) return fail("--kind: " + err->message);
            std::string text;
            if (!readFile(path, text)) return fail(std::string("cannot read ") + path);
            if (auto err = streamsim::parseConfig(text, options.servers)) {
                return fail(std::string(path) + ":" + std::to_string(err->line) + ": " +
                            err->message);
            }
        } else if (arg == "--kind") {
            const char* kind = value();
            if (kind == nullptr) return fail("--kind needs a kind");
            // A new --kind ends the previous one, which is parsed at this point.
            if (auto err = flushShortcut()) return fail("--kind: " + err->message);
            shortcut.push_back(kind);
        } else if (arg == "--count") {
            const char* count = value();
            // --count becomes a count= word of the pending line, so parseWords enforces its range.
            if (count == nullptr || shortcut.empty()) return fail("--count follows --kind KIND");
            shortcut.push_back(std::string("count=") + count);
        } else if (arg.find('=') != std::string::npos && arg[0] != '-') {
            if (shortcut.empty()) return fail("\"" + arg + "\" must follow --kind KIND");
            shortcut.push_back(arg);
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--base-port") {
            long port = 0;
            const char* text = value();
            if (text == nullptr || !parseInt(text, 0, 65535, port)) {
                return fail("--base-port needs a port from 0 to 65535");
            }
            options.basePort = static_cast<int>(port);
        } else if (arg == "--ready-file") {
            const char* path = value();
            if (path == nullptr) return fail("--ready-file needs a file");
            options.readyFile = path;
        } else if (arg == "--log") {
            const char* path = value();
            if (path == nullptr) return fail("--log needs a file");
            options.logFile = path;
        } else if (arg == "--vary") {
            const char* text = value();
            char* end = nullptr;
            // -1 marks a missing value, so the single check below rejects it along with
            // non-numeric text, trailing text, negative values and values over a day.
            double seconds = text == nullptr ? -1 : std::strtod(text, &end);
            if (text == nullptr || end == text || *end != '\0' || seconds < 0 || seconds > 86400) {
                return fail("--vary needs a period in seconds (0 to turn it off)");
            }
            options.variation.periodSeconds = seconds;
            varySet = true;
        } else if (arg == "--watch-fd") {
            long fd = 0;
            const char* text = value();
            // Accepts any descriptor number from 0 up to 1 << 20.
            if (text == nullptr || !parseInt(text, 0, 1 << 20, fd)) {
                return fail("--watch-fd needs a file descriptor");
            }
            options.watchFd = static_cast<int>(fd);
        } else if (arg == "--fd-limit") {
            long limit = 0;
            const char* text = value();
            // The limit must lie between 16 and 1 << 20.
            if (text == nullptr || !parseInt(text, 16, 1 << 20, limit)) {
                return fail("--fd-limit needs a number from 16");
            }
            options.fdLimit = static_cast<size_t>(limit);
        } else if (arg == "--seed") {
            long seed = 0;
            const char* text = value();
            // The seed is limited to non-negative values in the 32-bit int range.
            if (text == nullptr || !parseInt(text, 0, 2147483647, seed)) {
                return fail("--seed needs a number");
            }
            options.variation.seed = static_cast<uint64_t>(seed);
        } else {
            std::fputs(kUsage, stderr);
            return fail("unknown argument \"" + arg + "\"");
        }
    }
    // Ends the last --kind line, which no later option flushed.
    if (auto err = flushShortcut()) return fail("--kind: " + err->message);
    if (demo) {
        // The demo lines are appended after all other servers. Its redirect target=@0 therefore
        // points at the first server of the whole run, which is the demo's own first line only
        // when no other servers were given.
        if (auto err = streamsim::parseConfig(kDemo, options.servers)) {
            return fail("demo preset line " + std::to_string(err->line) + ": " + err->message);
        }
        // The 15-second period applies only when --vary was not given, so --vary 0 keeps the demo
        // figures fixed.
        if (!varySet) options.variation.periodSeconds = 15;
    }
    // Reached with an empty list when no --config, --kind or --demo added a server.
    if (options.servers.empty()) {
        std::fputs(kUsage, stderr);
        return fail("no servers: give --config, --kind or --demo");
    }
    // The exit status comes from serve(), which receives every option collected above.
    return streamsim::serve(options);
}
