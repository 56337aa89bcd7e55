#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// One request as the web service reads it: the request line and the five headers it looks at,
// found by name in any letter case.
struct HttpRequest {
    bool hasBlank = true;  // false: the request line holds no blank (the default page is served)
    std::string method;
    std::string path;        // URL-decoded; "error_501" for any method but GET
    std::string query;       // URL-decoded
    std::string target;      // the path asked for (URL-decoded), whatever the method
    bool keepAlive = false;  // "Connection:" lists keep-alive (any case) and not close
    std::string host;
    std::string userAgent;
    std::string rangeStart;   // "N" of an open range "bytes=N-"
    std::string credentials;  // Base64 text of "Authorization: Basic"
};

inline constexpr const char* kError501Path = "error_501";

// Parses the bytes of one complete request. Pure: no socket, no state; any bytes are safe.
HttpRequest parseRequest(std::string_view bytes, std::string_view defaultPage = "/index.html");

// Where the first request in the bytes received so far ends.
struct RequestFrame {
    enum class Kind { Incomplete, Complete, Malformed, TooLarge } kind = Kind::Incomplete;
    std::size_t headLength = 0;  // Complete: up to and with the blank line that ends the head
    std::size_t bodyLength = 0;  // Complete: announced by Content-Length
    bool hasBlank = true;        // Malformed: false when the request line holds no blank
    bool badHeader = false;      // Malformed: a header line, not the request line
};
// A head may end its lines in CR LF or LF alone. The request line must be "METHOD target
// HTTP/d.d": anything else (HTTP/0.9's bare "GET /" included) is Malformed as soon as its line
// is in. A body larger than `bodyCap`, or one framed in a way this server does not read
// (Transfer-Encoding, a Content-Length that is not one number), is TooLarge or Malformed. So is
// a head with a folded line (one starting with a blank) or a blank between a name and its colon.
RequestFrame frameRequest(std::string_view input, std::size_t bodyCap);

// The head with every line ended in CR LF and any blank lines before the request line dropped.
std::string crlfHead(std::string_view head);

// Content type for a path, by the extension after its last "." (any letter case).
const char* contentTypeFor(std::string_view path);

}  // namespace zarnik
