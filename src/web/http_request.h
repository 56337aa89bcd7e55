#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// One request as the web service reads it: the request line and the five headers it looks at.
struct HttpRequest {
    bool hasBlank = true;  // false: the request line holds no blank (the default page is served)
    std::string method;
    std::string path;   // URL-decoded; "error_501" for any method but GET
    std::string query;  // URL-decoded
    bool keepAlive = false;
    std::string host;
    std::string userAgent;
    std::string rangeStart;   // "N" of an open range "bytes=N-"
    std::string credentials;  // Base64 text of "Authorization: Basic"
};

inline constexpr const char* kError501Path = "error_501";

// Parses the bytes of one complete request. Pure: no socket, no state; any bytes are safe.
HttpRequest parseRequest(std::string_view bytes, std::string_view defaultPage = "/index.html");

// Content type for a path, by the extension after its last "." (any letter case).
const char* contentTypeFor(std::string_view path);

}  // namespace zarnik
