/*
 * Splits probe and web addresses into host, port and path, decides whether two split addresses
 * share an origin, and reduces a "Location:" value to the next address a probe follows.
 * splitAddress is the base: webHostParts adds port 80 when none is given, and sameOrigin compares
 * its results.
 */
#include "probe/address.h"

#include <algorithm>
#include <cctype>

#include "model/text.h"

namespace zarnik {

AddressParts splitAddress(std::string_view address) {
    AddressParts parts;
    constexpr std::string_view kHttps = "https://";
    if (address.substr(0, kHttps.size()) == kHttps) {
        address.remove_prefix(kHttps.size());
        parts.tls = true;
        const std::string_view hostPort = address.substr(0, address.find('/'));
        if (hostPort.find(':') == std::string_view::npos) {
            parts.host = std::string(hostPort);
            parts.port = "443";
            if (hostPort.size() < address.size()) {
                parts.path = std::string(address.substr(hostPort.size() + 1));
            }
            return parts;
        }
    }
    // Without a colon, host and port stay empty but the path is still taken: "a.b/x" gives path
    // "x".
    std::size_t colon = address.find(':');
    std::size_t slash = address.find('/');
    if (colon != std::string_view::npos) {
        parts.host = std::string(address.substr(0, colon));
        std::string_view rest = address.substr(colon + 1);
        parts.port = std::string(rest.substr(0, rest.find('/')));
    }
    if (slash != std::string_view::npos) parts.path = std::string(address.substr(slash + 1));
    return parts;
}

bool sameOrigin(const AddressParts& a, const AddressParts& b) {
    if (a.host.empty() || a.tls != b.tls || a.host.size() != b.host.size()) return false;
    for (std::size_t i = 0; i < a.host.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a.host[i])) !=
            std::tolower(static_cast<unsigned char>(b.host[i])))
            return false;
    }
    // Ports are compared through decimalPrefix rather than as raw text.
    return decimalPrefix(a.port) == decimalPrefix(b.port);
}

AddressParts webHostParts(std::string_view hostPort) {
    if (hostPort.find(':') == std::string_view::npos) {
        // "example.com" becomes host "example.com", port "80", empty path.
        return AddressParts{std::string(hostPort), "80", ""};
    }
    return splitAddress(hostPort);
}

std::string redirectTarget(std::string_view location) {
    const bool tls = location.substr(0, 8) == "https://";
    std::string target = extractBetween(location, tls ? "https://" : "http://", "", 0);
    if (std::count(target.begin(), target.end(), '/') == 1 && target.back() == '/') {
        target.pop_back();
    }
    return tls && !target.empty() ? "https://" + target : target;
}

}  // namespace zarnik
