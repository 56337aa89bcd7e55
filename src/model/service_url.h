#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// Where the script service posts and the log service reports: "http://" or "https://", a host,
// an optional port and, for the script, a path.
struct ServiceUrl {
    bool tls = false;  // "https://"
    std::string host;  // empty when the text names none (or has no known scheme)
    int port = 80;     // leading digits of the port text; 0 when it has none; 443 for "https://"
    std::string path;  // after the host's "/", empty for the root
    bool userInfo = false;  // a "user:password@" stood before the host
};

// Empty, or a scheme alone ("http://", the default): the script service is off.
bool scriptUrlOff(std::string_view url);
// "http[s]://host[:port][/path]"; the scheme is matched in any case.
ServiceUrl cutScriptUrl(std::string_view url);
// "host[:port]" with an optional "http://" or "https://" before it (port 80 or 443 when none).
ServiceUrl cutLogServiceHost(std::string_view text);

// The address as it may be shown: its origin, "scheme://host[:port]" ("host[:port]" without a
// scheme). A user and password, the path and the query stay unshown, as they may hold a key.
std::string urlOrigin(std::string_view url);

// What the settings accept; nullptr when `text` is fine, else the operator's message.
const char* scriptUrlProblem(std::string_view url);
const char* logServiceHostProblem(std::string_view text);
// The web sites let to read the public documents: empty (none), "*" (any) or one origin,
// "http[s]://host[:port]" exactly as a browser sends it (lower case, no path).
const char* corsOriginProblem(std::string_view text);

}  // namespace zarnik
