#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// Where alerts go: an "http://" or "https://" URL cut into its parts.
struct WebhookTarget {
    bool tls = false;
    std::string host;
    int port = 80;
    std::string path = "/";  // with its leading "/"
};

// False with a reason for anything but http(s)://host[:port][/path] with a port in 1..65535
// and no blank or control byte (which would end the request line early).
bool parseWebhookUrl(std::string_view url, WebhookTarget& target, std::string* why = nullptr);

}  // namespace zarnik
