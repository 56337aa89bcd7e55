/*
 * Splits an http or https webhook address into the TLS flag, host, port and path a post needs, and
 * rejects anything else with a message meant for the user. The scheme is stripped first and sets
 * the default port, then the rest is cut at its first "/" into host[:port] and path.
 */
#include "model/webhook_url.h"

#include <algorithm>
#include <charconv>

namespace zarnik {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool parseWebhookUrl(std::string_view url, WebhookTarget& target, std::string* why) {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    WebhookTarget t;
    if (startsWith(url, "https://")) {
        t.tls = true;
        t.port = 443;
        url.remove_prefix(8);
    } else if (startsWith(url, "http://")) {
        url.remove_prefix(7);
    } else {
        return fail("Please enter an http:// or https:// URL.");
    }
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        return fail("The URL cannot hold blanks or control characters.");
    const std::size_t slash = url.find('/');
    std::string_view hostPort = url.substr(0, slash);
    if (slash != std::string_view::npos) t.path = std::string(url.substr(slash));
    // The first ":" splits off the port: "host:8443" gives port 8443, while "host:" and "host:80x"
    // fail because the digits must be present and wholly read.
    const std::size_t colon = hostPort.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = hostPort.substr(colon + 1);
        int port = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || port < 1 ||
            port > 65535)
            return fail("The URL's port must be a number from 1 to 65535.");
        t.port = port;
        hostPort = hostPort.substr(0, colon);
    }
    if (hostPort.empty() || hostPort.find_first_of("@?#[]") != std::string_view::npos)
        return fail("The URL names no host Zarnik can reach.");
    t.host = std::string(hostPort);
    // The caller's target is written only here, so a failed parse leaves it as it was.
    target = std::move(t);
    return true;
}

}  // namespace zarnik
