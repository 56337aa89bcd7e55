#include "probe/probe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "model/text.h"
#include "probe/address.h"
#include "probe/channel.h"
#include "probe/found_kind.h"
#include "probe/http_reply.h"
#include "probe/kind_detection.h"
#include "probe/kind_parsers.h"
#include "probe/loop_socket.h"
#include "probe/net.h"
#include "probe/probe_loop.h"
#include "probe/probe_run.h"
#include "probe/status_documents.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

constexpr const char* kVersion = ZARNIK_VERSION;
constexpr int kMaxRedirects = 5;

// The first reply is read only as far as the type decision and the SHOUTcast page need.
constexpr std::size_t kChunk = 129;
constexpr std::size_t kMaxReplyBytes = 24576;
constexpr int kMaxChunks = 10000;
constexpr int kNanocasterChunks = 9995;  // a Nanocaster streams audio here: six more chunks

// A "Server:" value of SHOUTcast 2 ("Shoutcast Server/...", "SHOUTcast DNAS/...").
bool namesShoutcast(std::string_view server) {
    std::string lower(server);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(lower, "shoutcast") || contains(server, "DNAS");
}

// The stream server software a "Server:" value names.
enum class Software { None, Peer, Steamcast, Icecast2, Icecast1, Nanocaster, Shoutcast2 };

Software softwareNamedBy(std::string_view server) {
    if (contains(server, "Zarnik")) return Software::Peer;
    if (contains(server, "Steamcast")) return Software::Steamcast;
    std::string lower(server);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t ice = lower.find("icecast");
    if (ice != std::string::npos) {
        // "Icecast 2.4.4", "Icecast 2.5.0", "Icecast 2.4.0-kh22", "icecast/1.3.12".
        std::size_t v = ice + 7;
        while (v < lower.size() && (lower[v] == ' ' || lower[v] == '/')) ++v;
        const char major = v < lower.size() ? lower[v] : '\0';
        if (contains(lower, "-kh") || (major >= '2' && major <= '9')) return Software::Icecast2;
        if (major == '1' || contains(server, "icecast")) return Software::Icecast1;
        return Software::Icecast2;
    }
    if (contains(server, "Nanocaster")) return Software::Nanocaster;
    if (namesShoutcast(server)) return Software::Shoutcast2;
    return Software::None;
}

// A SHOUTcast 1 server answers without a "Server:" header: with its page, "ICY 200 OK" or
// nothing that is HTTP. Only other replies make asking for status documents worth its cost.
bool plainShoutcastReply(const std::string& reply) {
    return httpStatusCode(reply) == 0 || contains(reply, "Server is currently");
}

bool isDottedAddress(const std::string& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

using F = ServerEntry::Field;

// The exits of the probe loop: the Status cell, the status word, the failure word and the
// fields emptied.
void failLoop(ProbeRun& run, const char* statusCell, const char* lastError, F from, F to) {
    run.entry.clearFields(from, to);
    run.entry.trueLocation.clear();
    run.entry.status = kOffline;
    if (lastError) run.entry.lastError = lastError;
    run.publish([&](ServerRow& r) { r.cell(Column::Status) = statusCell; });
    run.finish(false);
}

enum class Asked { Reply, Ended };

// One pass of the connect-and-ask loop: fills run.at and run.reply, or ends the probe.
Task<Asked> askServer(ProbeRun& run, const std::string& address, const RowHandle& self) {
    run.at = splitAddress(address);
    run.reply.clear();

    LoopSocket socket(run.loop);  // closing it also detaches it from the token
    if (!socket.valid()) {
        failLoop(run, "Invalid Socket", nullptr, F::kTrueLocation, F::kTrueLocation);
        co_return Asked::Ended;
    }

    std::optional<in_addr> addr;
    if (!run.at.host.empty()) addr = co_await resolveAsync(run.loop, run.at.host, &run.cancel);
    if (run.cancel.cancelled()) co_return Asked::Ended;
    if (!addr) {
        failLoop(run, "Error Resolving Server", nullptr, F::kServerType, F::kCurrentSong);
        co_return Asked::Ended;
    }
    if (!isDottedAddress(run.at.host)) {
        RowHandle same = run.host.findRow(dottedAddress(*addr) + ":" + run.at.port);
        if (same && same != self) {
            run.entry.clearFields(F::kServerType, F::kAuthPassword);
            run.entry.trueLocation.clear();
            run.entry.status = kOffline;
            run.publish([](ServerRow& r) {
                r.cell(Column::Status) = "Duplicate";
                r.cell(Column::Description) =
                    "Resolves to an already existing server duplicates are not allowed";
                r.cell(Column::Listeners).clear();
                r.cell(Column::Bitrate).clear();
            });
            run.finish(false);
            co_return Asked::Ended;
        }
    }

    // Bytes that would end the request line early (and add lines of someone else's choosing)
    // are never sent.
    const std::string path = run.at.path.substr(0, run.at.path.find(';'));
    if (!requestLineSafe(path)) {
        failLoop(run, "Offline (Invalid Address)", "Address holds control characters or blanks",
                 F::kTrueLocation, F::kTrueLocation);
        co_return Asked::Ended;
    }

    // One deadline for the whole request: a server that connects slowly, or answers a byte at a
    // time, is as timed out as one that never answers.
    const Deadline deadline = run.requestDeadline();
    auto timedOut = [&run] {
        failLoop(run, "Offline (Timed Out)", "Connection Timed Out", F::kListeners,
                 F::kAuthPassword);
        return Asked::Ended;
    };
    const std::int64_t port = decimalPrefix(run.at.port);
    bool connected =
        port > 0 && port <= 65535 &&
        co_await connectAsync(socket, *addr, static_cast<int>(port), &run.cancel, deadline);
    if (run.cancel.cancelled()) co_return Asked::Ended;
    if (!connected) {
        if (deadlinePassed(deadline)) co_return timedOut();
        failLoop(run, "Offline (Connection Failed)", "Connection Failed", F::kListeners,
                 F::kAuthPassword);
        co_return Asked::Ended;
    }

    Channel channel(socket, deadline, &run.cancel);
    if (run.at.tls) {
        const std::string caFile = run.host.tlsCaFile();
        const Channel::Tls tls = co_await channel.startTls(run.at.host, caFile);
        if (run.cancel.cancelled()) co_return Asked::Ended;
        if (tls == Channel::Tls::TimedOut) co_return timedOut();
        if (tls != Channel::Tls::Ok) {
            // The server is kept at arm's length: none of its figures, the credentials kept.
            const std::string why = "TLS: " + channel.error();
            run.entry.lastError = why;
            failLoop(run, ("Offline (" + why + ")").c_str(), nullptr, F::kListeners,
                     F::kCurrentSong);
            co_return Asked::Ended;
        }
    }
    {
        const std::string request =
            "GET /" + path + " HTTP/1.0\r\n" +
            hostHeaderLine(run.at.host, static_cast<long>(port), run.at.tls) +
            "User-Agent: Winamp-Mozilla/4.0 (compatible; Zarnik/v" + kVersion +
            ")\r\nCache-Control: no-cache\r\n\r\n";
        co_await channel.send(request);
    }  // the request's text is freed while the probe waits for the answer

    char buf[kChunk];
    std::size_t total = 0;
    int chunks = 0;
    bool headersSeen = false, nanocaster = false;
    HttpReply received(run.reply);
    for (;;) {
        const long n = co_await channel.read(buf, sizeof buf);
        if (n == Channel::kWaitEnded) {
            if (run.cancel.cancelled()) co_return Asked::Ended;
            co_return timedOut();
        }
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        ++chunks;
        received.append(std::string_view(buf, strnlen(buf, static_cast<std::size_t>(n))));
        if (!headersSeen && !nanocaster) {
            nanocaster = contains(headerValue(run.reply, "Server"), "Nanocaster");
            headersSeen = received.headComplete();
            // A SHOUTcast server that took the probe for a player streams audio after its
            // headers; nothing after them is of use.
            if (headersSeen && streamedReply(run.reply)) break;
        }
        // A peer that keeps the connection open after a whole reply costs no waiting.
        if (received.complete()) break;
        if (nanocaster && chunks < kNanocasterChunks) chunks = kNanocasterChunks;
        if (total > kMaxReplyBytes || chunks > kMaxChunks) break;
    }
    received.decode();
    if (run.cancel.cancelled()) co_return Asked::Ended;
    co_return Asked::Reply;
}

// The reply names no stream server software: no "Server:" header, or a proxy's or web server's.
// A proxy's failure ends the probe with its code; otherwise the status documents tell the kind.
Task<bool> unnamedSoftware(ProbeRun& run, const std::string& serverHeader) {
    ServerEntry& e = run.entry;
    const int status = httpStatusCode(run.reply);
    if ((serverHeader.empty() && plainShoutcastReply(run.reply)) || run.reply.rfind("ICY ", 0) == 0)
        co_return co_await parseShoutcast(run);
    // The proxy's own answer, with its code and reason, in place of a reading.
    auto proxyAnswered = [&run, &e] {
        const std::string what = httpStatusText(run.reply);
        e.clearFields(F::kListeners, F::kCurrentSong);
        e.status = kOffline;
        e.lastError = what;
        run.publish([&](ServerRow& r) { r.cell(Column::Status) = "Offline (" + what + ")"; });
        return true;
    };
    // The proxy could not reach the server behind it: no document would answer either.
    if (status >= 500) co_return proxyAnswered();

    const FoundKind kind = co_await findKind(run);
    if (run.stopped()) co_return true;
    run.learnedKind = kind;
    const std::string version = serverHeader.empty() ? std::string("SHOUTcast") : serverHeader;
    switch (kind) {
        case FoundKind::Icecast2:
            co_return co_await parseIcecast2(run);
        case FoundKind::Shoutcast2:
            co_return co_await parseShoutcast2(run, version);
        case FoundKind::Peer:
            if (!contains(e.serverType, "Zarnik")) e.serverType = "Zarnik";
            co_return co_await parsePeer(run);
        case FoundKind::Shoutcast:
            co_return co_await parseShoutcast(run);
        case FoundKind::None:
            break;
    }
    // A proxy's own answer ("404 Not Found") for a server it does not know.
    if (status >= 400) co_return proxyAnswered();
    if (serverHeader.empty()) co_return co_await parseShoutcast(run);
    e.status = kOffline;
    run.publish([&](ServerRow& r) {
        r.cell(Column::Status) = "Unsupported Server! (" + serverHeader + ")";
    });
    co_return true;
}

}  // namespace

void runProbe(ProbeHost& host, const RowHandle& row, CancelToken& cancel) {
    if (!row) return;
    ProbeEngine::shared().run(
        [&](ProbeLoop& loop) { return probeServer(loop, host, row, cancel); });
}

Task<void> probeServer(ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel) {
    if (!row) co_return;
    ProbeRun run(loop, host, row, cancel);
    if (!run.begin()) co_return;
    ServerEntry& e = run.entry;

    int redirects = 0;
    for (;;) {
        const std::string address = e.trueLocation.empty() ? run.serverCell : e.trueLocation;
        if (co_await askServer(run, address, row) == Asked::Ended) co_return;

        std::string location = headerValue(run.reply, "Location");
        if (location.empty()) break;
        while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
            location.pop_back();
        }
        std::string target = redirectTarget(location);
        if (!requestLineSafe(target)) {
            // Such a target would carry lines of the server's choosing to wherever it names.
            e.trueLocation.clear();
            e.status = kOffline;
            e.lastError = "Redirect target holds control characters or blanks";
            run.publish(
                [](ServerRow& r) { r.cell(Column::Status) = "Offline (Invalid Redirect)"; });
            run.finish(false);
            co_return;
        }
        if (host.findRow(target)) {
            e.status = kOffline;
            run.publish([](ServerRow& r) {
                r.cell(Column::Status) = "Duplicate";
                r.cell(Column::Description) =
                    "Redirection to an already existing server is not allowed";
            });
            run.finish(false);
            co_return;
        }
        if (redirects == kMaxRedirects) {
            // A chain that never settled reached no true location; the next probe starts over.
            e.trueLocation.clear();
            e.status = kOffline;
            run.publish(
                [](ServerRow& r) { r.cell(Column::Status) = "Offline (Too Many Redirects)"; });
            run.finish(false);
            co_return;
        }
        ++redirects;
        e.trueLocation = target;
        run.publish();
    }

    const std::string serverHeader = headerValue(run.reply, "Server");
    if (!serverHeader.empty()) {
        e.serverType = serverHeader;
        e.listeners = Figure::of(0);
    }

    bool fullEnd = true;
    const Software named = softwareNamedBy(serverHeader);
    if (named == Software::Peer) {
        fullEnd = co_await parsePeer(run);
    } else if (named == Software::Steamcast || contains(e.serverType, "Steamcast")) {
        fullEnd = co_await parseSteamcast(run);
    } else if (named == Software::Icecast2 || contains(e.serverType, "Icecast2")) {
        fullEnd = co_await parseIcecast2(run);
    } else if (named == Software::Icecast1) {
        e.clearFields(F::kListeners, F::kTrueLocation);
        e.serverType = "Icecast1";
        e.status = kOffline;
        run.publish([](ServerRow& r) {
            r.icon = kIconIcecast;
            r.cell(Column::Status) = "Icecast 1.x Not Supported";
        });
    } else if (named == Software::Nanocaster) {
        fullEnd = co_await parseLive365(run);
    } else if (named == Software::Shoutcast2) {
        fullEnd = co_await parseShoutcast2(run, serverHeader);
    } else {
        fullEnd = co_await unnamedSoftware(run, serverHeader);
    }
    if (cancel.cancelled()) co_return;
    run.finish(fullEnd);
}

}  // namespace zarnik
