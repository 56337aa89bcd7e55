#include "model/service_url.h"

#include <algorithm>
#include <cstdint>

#include "model/text.h"

namespace zarnik {

namespace {

// Only `text` is folded to lower case, so `prefix` must be passed in lower case; a text shorter
// than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Takes the scheme off `text`; false when it has none of the two.
bool takeScheme(std::string_view& text, ServiceUrl& out) {
    if (startsWithNoCase(text, "https://")) {
        out.tls = true;
        out.port = 443;
        text.remove_prefix(8);
        return true;
    }
    if (startsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
        return true;
    }
    return false;
}

// "[user[:password]@]host[:port]" into `out`; the port text, when a ":" gives one, into *port.
void cutAuthority(std::string_view authority, ServiceUrl& out, std::string_view* portText) {
    // The last "@" ends the user part, so one inside a password is passed over: "a:b@c@host:81"
    // leaves "host:81". Only the flag is kept.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out.userInfo = true;
        authority.remove_prefix(at + 1);
    }
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon == std::string_view::npos) return;
    const std::string_view digits = authority.substr(colon + 1);
    if (portText) *portText = digits;
    // The port text runs to the end of the authority; its value is capped at 1 << 30 to fit an
    // int, and callers that must check it read the raw text through `portText`.
    out.port = static_cast<int>(std::min<std::int64_t>(decimalPrefix(digits), 1 << 30));
}

}  // namespace

bool scriptUrlOff(std::string_view url) {
    ServiceUrl u;
    return url.empty() || (takeScheme(url, u) && url.empty());
}

ServiceUrl cutScriptUrl(std::string_view url) {
    ServiceUrl out;
    if (!takeScheme(url, out)) return out;
    // The host part ends at the first "/"; without one the whole rest is the host (and the post
    // goes to "/"). A ":" further on belongs to the path, not to the port.
    const std::size_t slash = url.find('/');
    if (slash != std::string_view::npos) out.path = std::string(url.substr(slash + 1));
    cutAuthority(url.substr(0, slash), out, nullptr);
    return out;
}

ServiceUrl cutLogServiceHost(std::string_view text) {
    ServiceUrl out;
    // The scheme is optional here, so its result is ignored; everything from the first "/" on is
    // dropped.
    takeScheme(text, out);
    cutAuthority(text.substr(0, text.find('/')), out, nullptr);
    return out;
}

std::string urlOrigin(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::string_view authority = url.substr(hostStart);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return std::string(url.substr(0, hostStart)) + std::string(authority);
}

const char* scriptUrlProblem(std::string_view url) {
    // Tested first, so empty and scheme-only addresses pass before the scheme test could refuse
    // them.
    if (scriptUrlOff(url)) return nullptr;
    ServiceUrl u;
    std::string_view rest = url;
    if (!takeScheme(rest, u)) return "The script address must begin with http:// or https://.";
    cutAuthority(rest.substr(0, rest.find('/')), u, nullptr);
    if (u.userInfo) {
        return "The script address may not hold a user name or password (user@host): the "
               "script receives the account of the General page in its form.";
    }
    if (u.host.empty()) return "The script address names no host.";
    return nullptr;
}

const char* logServiceHostProblem(std::string_view text) {
    if (text.empty()) return nullptr;
    ServiceUrl u;
    takeScheme(text, u);
    const std::size_t slash = text.find('/');
    // A single trailing "/" is accepted, since slash + 1 then equals the size.
    if (slash != std::string_view::npos && slash + 1 < text.size()) {
        return "Please enter only the log service's host, with an optional :port; the reports "
               "always go to its /tch.php.";
    }
    std::string_view portText;
    const std::string_view authority = text.substr(0, slash);
    cutAuthority(authority, u, &portText);
    const std::size_t at = authority.rfind('@');
    // portText is empty both without a colon and for "host:", so the colon is searched for again
    // to tell them apart; "host:" is refused below.
    const bool hasPort =
        (at == std::string_view::npos ? authority : authority.substr(at + 1)).find(':') !=
        std::string_view::npos;
    if (u.userInfo) {
        return "The log service host may not hold a user name or password (user@host): the "
               "account goes with each report when \"I have a log service account\" is on.";
    }
    if (u.host.empty() || u.host.find_first_of(" \t") != std::string::npos)
        return "Please enter a host name or address, with an optional :port.";
    // The text is held to five digits before its value is tested: "h:080" passes as 80, while
    // "h:0", "h:65536" and "h:8x" are refused.
    if (hasPort && (portText.empty() || portText.size() > 5 ||
                    portText.find_first_not_of("0123456789") != std::string_view::npos ||
                    u.port < 1 || u.port > 65535)) {
        return "Please enter a port between 1 and 65535 after the host's \":\".";
    }
    return nullptr;
}

const char* corsOriginProblem(std::string_view text) {
    if (text.empty() || text == "*") return nullptr;
    constexpr const char* kForm =
        "Please enter * or one origin such as https://radio.example.org (http:// or https://, "
        "a host and an optional :port).";
    // A comma or blank would list several origins, and the header carries only one.
    if (text.find_first_of(" ,") != std::string_view::npos) return kForm;
    std::string_view rest = text;
    // Matched case-sensitively, unlike takeScheme, because the stored text must equal what a
    // browser sends.
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return kForm;
    }
    // A browser compares the header with its page's origin byte for byte, so anything it would
    // never send is refused here instead of failing quietly in every visitor's browser.
    if (rest.find_first_of("/?#") != std::string_view::npos)
        return "An origin has no path: leave out everything from the / after the host.";
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return kForm;
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return kForm;
            port = rest.substr(close + 2);
            if (port.empty()) return kForm;
        }
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return kForm;
    }
    if (host.empty() || host == "[]") return kForm;
    for (const char c : host) {
        if (c >= 'A' && c <= 'Z')
            return "Please write the origin in lower case, as browsers send it.";
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                        (host.front() == '[' && (c == ':' || c == '[' || c == ']'));
        if (!ok) return kForm;
    }
    int number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return kForm;
        number = number * 10 + (c - '0');
        if (number > 65535) break;
    }
    if (!port.empty() && (number < 1 || number > 65535))
        return "The origin's port must be from 1 to 65535.";
    return nullptr;
}

}  // namespace zarnik
