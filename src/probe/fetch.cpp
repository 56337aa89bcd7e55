#include "probe/fetch.h"

#include <algorithm>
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
// False when the deadline passed (or the call was cancelled) before the reply ended.
bool readReply(Socket& socket, Deadline deadline, CancelToken* cancel, std::string& reply) {
    char buf[kReadSize];
    for (int i = 0; i < kMaxReads; ++i) {
        if (i > 0 && !waitReadableUntil(socket, deadline, cancel)) return false;
        long n = readSome(socket, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, ::strnlen(buf, static_cast<std::size_t>(n)));
    }
    return true;
}

}  // namespace

bool requestLineSafe(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

int fetchTagged(const FetchRequest& request, FetchResults& results) {
    CancelToken* cancel = request.cancel;
    if (isCancelled(cancel)) return kFetchNetwork;
    if (!requestLineSafe(request.path)) return kFetchNetwork;
    const Deadline deadline = deadlineIn(std::max(0, request.timeoutSeconds));

    Socket socket = Socket::tcp();
    if (!socket.valid()) return kFetchNetwork;
    std::optional<in_addr> addr = resolveHost(request.host);
    if (!addr) return kFetchNetwork;
    const std::int64_t port = leadingDigits(request.port);
    if (port < 1 || port > 65535) return kFetchNetwork;
    if (!connectTo(socket, *addr, static_cast<int>(port), cancel, deadline)) return kFetchNetwork;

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

    if (!waitReadableUntil(socket, deadline, cancel)) return kFetchNetwork;
    std::string reply;
    const bool ended = readReply(socket, deadline, cancel, reply);
    socket.close();
    if (!ended || isCancelled(cancel)) return kFetchNetwork;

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
