/*
 * Performs one HTTP/1.0 GET over a LoopSocket, wrapped in a Channel's TLS when asked, and pulls
 * tagged values out of the reply body. fetchTaggedAsync resolves, connects and starts TLS, then
 * sends a request built from the path, a Host line, optional Basic credentials and fixed headers.
 * It feeds reads into an HttpReply until its framing says the reply ended. The decoded reply fills
 * FetchStatus, and only a 200 goes on to the section markers and the tag extraction. fetchTagged
 * runs the same coroutine on the shared ProbeEngine and returns the code it stored.
 */
#include "probe/fetch.h"

#include <algorithm>
#include <cstring>

#include "model/text.h"
#include "probe/cancel_token.h"
#include "probe/channel.h"
#include "probe/http_reply.h"
#include "probe/loop_socket.h"
#include "probe/net.h"
#include "probe/probe_loop.h"
#include "zarnik_version.h"

namespace zarnik {

namespace {

constexpr const char* kVersion = ZARNIK_VERSION;
// Together with kReadSize this caps what reaches the HttpReply at 1000 × 129 = 129000 bytes,
// whatever the reply's framing says.
constexpr int kMaxReads = 1000;
constexpr std::size_t kReadSize = 129;

// A null token means the request can never be cancelled.
bool isCancelled(const CancelToken* cancel) {
    return cancel && cancel->cancelled();
}

// Reads the reply: at most kMaxReads reads of kReadSize bytes, each kept up to its first NUL,
// and no further than its framing says it ends. False when the deadline passed (or the call was
// cancelled) before the reply ended.
Task<bool> readReply(Channel& channel, HttpReply& reply) {
    char buf[kReadSize];
    // The loop ends when the framing says the reply is complete, when the read cap is reached,
    // when the peer closes or when a read fails.
    for (int i = 0; i < kMaxReads && !reply.complete(); ++i) {
        const long n = co_await channel.read(buf, sizeof buf);
        // Only the deadline or cancellation gives false, so the caller reports kFetchNetwork
        // however much arrived. A close or an error leaves what came to be judged by its status.
        if (n == Channel::kWaitEnded) co_return false;
        if (n <= 0) break;
        // Bytes after the first NUL of a read are dropped: a 10-byte read with a NUL at index 4
        // appends 4 bytes.
        reply.append(std::string_view(buf, ::strnlen(buf, static_cast<std::size_t>(n))));
    }
    co_return true;
}

// Writes into the `code` that fetchTagged's lambda passes by reference, once the fetch ends.
Task<void> fetchInto(ProbeLoop& loop, const FetchRequest& request, FetchResults& results,
                     FetchStatus* status, int& code) {
    code = co_await fetchTaggedAsync(loop, request, results, status);
}

}  // namespace

bool requestLineSafe(std::string_view text) {
    for (char c : text) {
        // The unsigned cast keeps bytes from 0x80 up, which are negative as char, from counting as
        // controls, so UTF-8 text passes.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string hostHeaderLine(std::string_view host, long port, bool tls) {
    // An empty or unsafe host yields an empty string, and the request then goes out without a Host
    // line.
    if (host.empty() || !requestLineSafe(host)) return {};
    std::string line = "Host: " + std::string(host);
    // Port 8000 in plain text gives "Host: h:8000". Port 443 is named only when TLS is off.
    if (port != (tls ? 443 : 80)) line += ":" + std::to_string(port);
    return line + "\r\n";
}

int fetchTagged(const FetchRequest& request, FetchResults& results, FetchStatus* status) {
    // This stays kFetchNetwork unless the coroutine writes a code.
    int code = kFetchNetwork;
    ProbeEngine::shared().run(
        [&](ProbeLoop& loop) { return fetchInto(loop, request, results, status, code); });
    return code;
}

Task<int> fetchTaggedAsync(ProbeLoop& loop, const FetchRequest& request, FetchResults& results,
                           FetchStatus* status) {
    CancelToken* cancel = request.cancel;
    // Checked before any network step, so a cancelled call leaves the results untouched.
    if (isCancelled(cancel)) co_return kFetchNetwork;
    if (!requestLineSafe(request.path)) co_return kFetchNetwork;
    // The deadline is the earlier of the timeout counted from now and `until`. A negative timeout
    // is clamped to 0, which makes a deadline of now.
    const Deadline deadline =
        std::min(deadlineIn(std::max(0, request.timeoutSeconds)), request.until);

    LoopSocket socket(loop);
    if (!socket.valid()) co_return kFetchNetwork;
    const std::optional<in_addr> addr = co_await resolveAsync(loop, request.host, cancel);
    if (!addr) co_return kFetchNetwork;
    const std::int64_t port = decimalPrefix(request.port);
    // The port is read from its leading digits and must lie between 1 and 65535.
    if (port < 1 || port > 65535) co_return kFetchNetwork;
    if (!co_await connectAsync(socket, *addr, static_cast<int>(port), cancel, deadline))
        co_return kFetchNetwork;
    Channel channel(socket, deadline, cancel);
    // A failed TLS handshake or one that timed out is reported like any network failure.
    if (request.tls &&
        co_await channel.startTls(request.host, request.caFile) != Channel::Tls::Ok) {
        co_return kFetchNetwork;
    }

    std::string authorization;
    if (!request.user.empty() || !request.password.empty()) {
        // The credentials go out as the bytes the operator typed, non-ASCII ones included.
        authorization =
            "Authorization: Basic " + base64Bytes(request.user + ":" + request.password) + "\r\n";
    }
    const std::string get = "GET " + request.path + " HTTP/1.0\r\n" +
                            hostHeaderLine(request.host, static_cast<long>(port), request.tls) +
                            authorization + "User-Agent: Mozilla/4.0(compatible; Zarnik/v" +
                            kVersion + ")\r\nCache-Control: no-cache\r\n\r\n";
    // A failed send shows as a reply that never comes or is empty; the reply decides.
    co_await channel.send(get);

    // `reply` owns the bytes and `received` only refers to them, so the buffer must outlive the
    // HttpReply.
    std::string reply;
    HttpReply received(reply);
    const bool ended = co_await readReply(channel, received);
    socket.close();
    // Cancellation that arrives after the reply was read still counts as a network failure, and no
    // result is written.
    if (!ended || isCancelled(cancel)) co_return kFetchNetwork;

    // After decode, a chunked body is joined and a body longer than its Content-Length is cut.
    received.decode();
    const int statusCode = httpStatusCode(reply);
    if (status) {
        status->code = statusCode;
        status->text = httpStatusText(reply);
        // The head is taken without its blank line. A reply without one is kept whole.
        status->head = reply.substr(0, reply.find("\r\n\r\n"));
    }
    // A status other than 200 returns before any result changes.
    if (statusCode != 200) co_return kFetchNotOk;

    std::string body = extractBetween(reply, "\r\n\r\n", "", 0);
    if (!request.sectionStart.empty() && !request.sectionEnd.empty()) {
        body = extractBetween(body, request.sectionStart, request.sectionEnd, 0);
    }

    // The code depends on tag 1 alone: kFetchMissing unless its start marker is found, whatever
    // the other tags find.
    int code = kFetchMissing;
    // Result 5 is emptied on every 200 reply. The other results keep their old values when their
    // tag is not found.
    results[4].clear();
    const FetchTag& first = request.tags[0];
    // Tag 1 needs only a start marker, while tags 2 to 5 need both markers.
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
    // The body is appended, so results[5] keeps growing across calls that reuse the same results.
    results[5] += body;
    co_return code;
}

}  // namespace zarnik
