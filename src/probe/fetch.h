#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "probe/task.h"

namespace zarnik {

class CancelToken;
class ProbeLoop;

// One start marker / end marker / skip count triple.
struct FetchTag {
    std::string start;
    std::string end;
    int skip = 0;
};

struct FetchRequest {
    std::string host;
    std::string port;  // read by its leading digits
    std::string path;  // sent unchanged
    std::array<FetchTag, 5> tags;
    std::string sectionStart, sectionEnd;
    std::string user, password;
    bool tls = false;         // over TLS, the certificate verified (see Channel::startTls)
    std::string caFile;       // certificates trusted besides the system's, when not empty
    int timeoutSeconds = 30;  // the touch interval at the time of the call
    // ...and never past this moment (the end of the check the request belongs to).
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
    CancelToken* cancel = nullptr;  // optional
};

enum FetchCode : int {
    kFetchOk = 0,
    kFetchNetwork = 1,
    kFetchMissing = 2,
    kFetchNotOk = 3,
};

// Results 1..5 receive tags 1..5 (only when found; result 5 is emptied first); result 6 gets the
// (narrowed) body appended. results[0] is result 1.
using FetchResults = std::array<std::string, 6>;

// How the reply of a fetch began: its status code (0 when it had no HTTP status line), code and
// reason fit for a status cell ("502 Bad Gateway"), and its head.
struct FetchStatus {
    int code = 0;
    std::string text;
    std::string head;
};

// Blocking HTTP/1.0 GET of one status document, pulling up to five values out of the body.
// The whole request, connect included, ends within `timeoutSeconds`: a reply that has not ended
// by then is a time-out (kFetchNetwork), however much of it arrived. A cancelled token ends the
// call at once with kFetchNetwork and leaves the results as they were. A path that cannot go
// into a request line as it is (see below) is never sent: kFetchNetwork.
// A status line "HTTP/1.0 200 ..." or "HTTP/1.1 200 ..." is success, whatever its reason phrase.
// The reply ends where HTTP frames it (Content-Length, chunked coding) or when the peer closes;
// a chunked body is decoded. `status`, when given, receives how the reply began (so callers can
// tell a refused login from a proxy's failure or a missing document).
int fetchTagged(const FetchRequest& request, FetchResults& results, FetchStatus* status = nullptr);
// The same as a coroutine on `loop`, for probes (fetchTagged runs this and waits).
Task<int> fetchTaggedAsync(ProbeLoop& loop, const FetchRequest& request, FetchResults& results,
                           FetchStatus* status = nullptr);

// True when `text` can go into a request line as it is: no control characters, blanks or DEL,
// which would end the line early or add lines of the sender's choosing to the request.
bool requestLineSafe(std::string_view text);

// The "Host:" line (with its CRLF) of a request to `host` on `port`: the port is named unless it
// is the scheme's own (80, or 443 over TLS). Servers behind a proxy that picks the site by this
// header cannot be read without it. Empty when the host could not go into a header line.
std::string hostHeaderLine(std::string_view host, long port, bool tls = false);

}  // namespace zarnik
