#include "probe/fetch.h"

#include <cstring>

#include "model/server_entry.h"
#include "model/text.h"
#include "probe/cancel_token.h"
#include "probe/net.h"

namespace zarnik {

namespace {

constexpr const char* kVersion = "1.1.1";
constexpr int kMaxReads = 1000;
constexpr std::size_t kReadSize = 129;

bool isCancelled(const CancelToken* cancel) {
    return cancel && cancel->cancelled();
}

// Reads the reply: at most kMaxReads reads of kReadSize bytes, each kept up to its first NUL.
// Each wait for more data is bounded like the first, so a server that stalls in the middle of
// its reply does not hold the thread: what arrived so far is the reply.
std::string readReply(Socket& socket, int timeoutSeconds, CancelToken* cancel) {
    std::string reply;
    char buf[kReadSize];
    for (int i = 0; i < kMaxReads; ++i) {
        if (i > 0 && !waitReadable(socket, timeoutSeconds, cancel)) break;
        long n = readSome(socket, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, ::strnlen(buf, static_cast<std::size_t>(n)));
    }
    return reply;
}

}  // namespace

int fetchTagged(const FetchRequest& request, FetchResults& results) {
    CancelToken* cancel = request.cancel;
    if (isCancelled(cancel)) return kFetchNetwork;

    Socket socket = Socket::tcp();
    if (!socket.valid()) return kFetchNetwork;
    std::optional<in_addr> addr = resolveHost(request.host);
    if (!addr) return kFetchNetwork;
    const std::int64_t port = leadingDigits(request.port);
    if (port < 1 || port > 65535) return kFetchNetwork;
    if (!connectTo(socket, *addr, static_cast<int>(port), cancel)) return kFetchNetwork;

    std::string authorization;
    if (!request.user.empty() || !request.password.empty()) {
        // The credentials go out as the bytes the operator typed, non-ASCII ones included.
        authorization =
            "Authorization: Basic " + base64Bytes(request.user + ":" + request.password) + "\r\n";
    }
    const std::string get = "GET " + request.path + " HTTP/1.0\r\n" + authorization +
                            "User-Agent: Mozilla/4.0(compatible; Zarnik/v" + kVersion +
                            ")\r\nCache-Control: no-cache\r\n\r\n";
    // A failed send shows as a reply that never comes or is empty; the reply decides.
    sendAll(socket, get);

    if (!waitReadable(socket, request.timeoutSeconds, cancel)) return kFetchNetwork;
    const std::string reply = readReply(socket, request.timeoutSeconds, cancel);
    socket.close();
    if (isCancelled(cancel)) return kFetchNetwork;

    if (extractBetween(reply, "HTTP/1.0 ", "\r\n", 0) != "200 OK") return kFetchNotOk;

    std::string body = extractBetween(reply, "\r\n\r\n", "", 0);
    if (!request.sectionStart.empty() && !request.sectionEnd.empty()) {
        body = extractBetween(body, request.sectionStart, request.sectionEnd, 0);
    }

    int code = kFetchMissing;
    results[4].clear();
    const FetchTag& first = request.tags[0];
    if (!first.start.empty() && body.find(first.start) != std::string::npos) {
        results[0] = extractBetween(body, first.start, first.end, first.skip);
        code = kFetchOk;
    }
    for (std::size_t k = 1; k < request.tags.size(); ++k) {
        const FetchTag& tag = request.tags[k];
        if (tag.start.empty() || tag.end.empty()) continue;
        if (body.find(tag.start) == std::string::npos) continue;
        results[k] = extractBetween(body, tag.start, tag.end, tag.skip);
    }
    results[5] += body;
    return code;
}

}  // namespace zarnik
