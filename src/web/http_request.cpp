/*
 * Reads HTTP request heads in two steps. frameRequest looks at the bytes received so far and
 * decides whether a whole request is in and where its head and body end. It also decides whether
 * the request must be refused for its request line, header layout or body framing; it keeps no
 * state, so each call reads the buffer from the start. parseRequest then takes a complete request
 * and pulls out the method, the decoded path and query, and the few headers the server uses.
 * crlfHead rewrites a head with CR LF line ends, and contentTypeFor picks a type from a path's
 * extension.
 */
#include "web/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/text.h"
#include "web/codecs.h"

namespace zarnik {

namespace {

// Compares byte by byte after tolower, so only ASCII letters match across case; views of different
// lengths never match.
bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A header's value without the blanks (and a line's CR) around it.
std::string_view trimmedValue(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Whether a comma-separated list holds `token`, in any letter case.
bool hasToken(std::string_view list, std::string_view token) {
    // Example: "keep-alive, Close" is split at the comma and each part trimmed, and "Close"
    // matches "close". An empty list holds nothing.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (sameNoCase(trimmedValue(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

HttpRequest parseRequest(std::string_view bytes, std::string_view defaultPage) {
    HttpRequest r;
    bool keepAliveAsked = false, closeAsked = false;
    // The request line alone: a "?" or " HTTP" in a header must not move the path.
    std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
    const std::size_t blank = line.find(' ');
    // With no blank there is no method either: it stays empty and the default page is what gets
    // served.
    if (blank == std::string_view::npos) {
        r.hasBlank = false;
        r.path = std::string(defaultPage);
    } else {
        r.method = std::string(line.substr(0, blank));
        const std::string_view target = line.substr(blank + 1);
        // The path ends at " HTTP"; without it, the rest of the line is the target.
        const std::size_t http = target.find(" HTTP");
        const std::size_t question = target.find('?');
        std::string path, query;
        // A "?" counts only before the version. Example: "GET /a%20b?x=%31 HTTP/1.1" gives path
        // "/a b" and query "x=1". Splitting before decoding keeps an escaped "%3F" in the path
        // from starting a query.
        if (question != std::string_view::npos &&
            (http == std::string_view::npos || question < http)) {
            path = urlDecode(target.substr(0, question));
            query = urlDecode(target.substr(question + 1, http == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : http - question - 1));
        } else {
            path = urlDecode(target.substr(0, http));
        }
        // Only the bare root is replaced, and before target is set, so target names the default
        // page too.
        if (path == "/") path = std::string(defaultPage);
        r.target = path;
        // Any other method is pointed at the 501 page and its query is dropped; target still holds
        // what was asked for.
        if (r.method != "GET") {
            r.path = kError501Path;
        } else {
            r.path = std::move(path);
            r.query = std::move(query);
        }
    }
    // Header lines by name in any letter case (proxies and HTTP/2 pass names in lower case),
    // values without the blanks around them; the first of a name counts.
    bool hostSeen = false, agentSeen = false, rangeSeen = false, credentialsSeen = false;
    // Headers start after the request line's newline; with no newline at all there are none.
    std::size_t at = bytes.find('\n');
    // Stops when the last newline is the final byte, so no empty line past the end is read.
    while (at != std::string_view::npos && at + 1 < bytes.size()) {
        const std::size_t start = at + 1;
        at = bytes.find('\n', start);
        const std::string_view header =
            bytes.substr(start, at == std::string_view::npos ? at : at - start);
        if (header.empty() || header == "\r") break;  // the end of the head
        const std::size_t colon = header.find(':');
        // A line without a colon is passed over and does not end the head.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = header.substr(0, colon);
        const std::string_view value = trimmedValue(header.substr(colon + 1));
        // Unlike the other names, every Connection line is read, so a close in a later line still
        // wins.
        if (sameNoCase(name, "Connection")) {
            // A list of options; "close" anywhere wins over keep-alive.
            if (hasToken(value, "close")) {
                closeAsked = true;
            } else if (hasToken(value, "Keep-Alive")) {
                keepAliveAsked = true;
            }
        } else if (sameNoCase(name, "Host")) {
            // std::exchange sets the flag and returns its old value, so only the first Host line
            // is kept, even an empty one.
            if (!std::exchange(hostSeen, true)) r.host = std::string(value);
        } else if (sameNoCase(name, "User-Agent")) {
            if (!std::exchange(agentSeen, true)) r.userAgent = std::string(value);
        } else if (sameNoCase(name, "Range")) {
            // Only an open range "bytes=N-" is read here.
            if (!std::exchange(rangeSeen, true) && value.size() > 7 &&
                sameNoCase(value.substr(0, 6), "bytes=") && value.back() == '-')
                r.rangeStart = std::string(value.substr(6, value.size() - 7));
        } else if (sameNoCase(name, "Authorization")) {
            // The scheme's name is in any letter case, one or more blanks before the token.
            if (!std::exchange(credentialsSeen, true) && value.size() > 6 &&
                sameNoCase(value.substr(0, 5), "Basic") && (value[5] == ' ' || value[5] == '\t'))
                r.credentials = std::string(trimmedValue(value.substr(6)));
        }
    }
    // Keep-alive is on only when asked for: a request with no Connection header is closed,
    // whatever its HTTP version.
    r.keepAlive = keepAliveAsked && !closeAsked;
    return r;
}

namespace {

// The HTTP token characters: letters, digits and the listed signs. The method must be made of
// these alone.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "METHOD target HTTP/d.d", the line without its end.
bool validRequestLine(std::string_view line) {
    const std::size_t blank = line.find(' ');
    // The method is 1 to 32 token characters, followed by a blank.
    if (blank == 0 || blank == std::string_view::npos || blank > 32) return false;
    for (const char c : line.substr(0, blank))
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    // Leaves room for at least one target byte and the nine bytes of " HTTP/d.d". Example: "GET /
    // HTTP/1.1" has its blank at 3 and is 14 bytes long, just the 3 + 1 + 1 + 9 needed.
    if (line.size() < blank + 1 + 1 + 9) return false;
    const std::string_view version = line.substr(line.size() - 9);
    if (version.substr(0, 6) != " HTTP/" || !std::isdigit(static_cast<unsigned char>(version[6])) ||
        version[7] != '.' || !std::isdigit(static_cast<unsigned char>(version[8])))
        return false;
    // No control byte may stand anywhere in the line; a tab is below 0x20, so it is refused as
    // well.
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // The target must start right after the method's single blank; "GET  / HTTP/1.1" fails here.
    return line[blank + 1] != ' ';
}

}  // namespace

RequestFrame frameRequest(std::string_view input, std::size_t bodyCap) {
    RequestFrame f;
    std::size_t start = 0;
    while (start < input.size() && (input[start] == '\r' || input[start] == '\n')) ++start;
    const std::size_t lineEnd = input.find('\n', start);
    // No full request line yet: Incomplete, the kind the frame starts with.
    if (lineEnd == std::string_view::npos) return f;
    std::string_view line = input.substr(start, lineEnd - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!validRequestLine(line)) {
        f.kind = RequestFrame::Kind::Malformed;
        f.hasBlank = line.find(' ') != std::string_view::npos;
        return f;
    }
    // The head ends at the first empty line; each header line on the way is looked at.
    std::optional<std::uint64_t> length;
    std::size_t at = lineEnd + 1;
    for (;;) {
        const std::size_t end = input.find('\n', at);
        // The head is not all in yet. Any bad header among the lines read so far has already ended
        // the call as Malformed.
        if (end == std::string_view::npos) return f;
        std::string_view header = input.substr(at, end - at);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        at = end + 1;
        // `at` is past the empty line now, so the headLength below counts it.
        if (header.empty()) break;
        // A line folded onto the one before, or a name with blanks before its colon, could be
        // read as another header (or none) by a proxy in front: such a head is refused.
        if (header.front() == ' ' || header.front() == '\t') {
            f.kind = RequestFrame::Kind::Malformed;
            f.badHeader = true;
            return f;
        }
        const std::size_t colon = header.find(':');
        // A line with no colon is passed over, as parseRequest does.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = header.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) {
            f.kind = RequestFrame::Kind::Malformed;
            f.badHeader = true;
            return f;
        }
        const std::string_view value = trimmedValue(header.substr(colon + 1));
        // Any Transfer-Encoding, chunked or not, is refused, so a body's end is only ever taken
        // from Content-Length.
        if (sameNoCase(name, "Transfer-Encoding")) {
            f.kind = RequestFrame::Kind::Malformed;
            return f;
        }
        if (!sameNoCase(name, "Content-Length")) continue;
        std::uint64_t n = 0;
        // At most 18 digits keep n below 10^18, well under the 2^64 of uint64_t, so the sum below
        // cannot wrap. A longer value made only of digits is TooLarge whatever those digits are,
        // leading zeros included. A value with any other byte, or an empty one, is Malformed.
        if (value.empty() || value.size() > 18) {
            f.kind = value.size() > 18 && value.find_first_not_of("0123456789") == value.npos
                         ? RequestFrame::Kind::TooLarge
                         : RequestFrame::Kind::Malformed;
            return f;
        }
        for (const char c : value) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                f.kind = RequestFrame::Kind::Malformed;
                return f;
            }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Repeated Content-Length lines must name the same number: "5" and "05" agree, "5" and "6"
        // do not.
        if (length && *length != n) {
            f.kind = RequestFrame::Kind::Malformed;
            return f;
        }
        length = n;
    }
    // Checked only once the whole head is in, so two lengths that disagree are Malformed even when
    // one of them is over the cap.
    if (length && *length > bodyCap) {
        f.kind = RequestFrame::Kind::TooLarge;
        return f;
    }
    f.kind = RequestFrame::Kind::Complete;
    f.headLength = at;
    // No Content-Length means no body.
    f.bodyLength = length ? static_cast<std::size_t>(*length) : 0;
    return f;
}

// Example: "\r\nGET / HTTP/1.1\nHost: a\r\n\n" gives "GET / HTTP/1.1\r\nHost: a\r\n\r\n": the
// leading CR LF is dropped, each bare LF gets a CR, and existing CR LFs stay as they are.
std::string crlfHead(std::string_view head) {
    std::size_t start = 0;
    while (start < head.size() && (head[start] == '\r' || head[start] == '\n')) ++start;
    std::string out;
    // The 64 extra bytes leave room for the CRs that are added.
    out.reserve(head.size() - start + 64);
    for (std::size_t i = start; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == start || head[i - 1] != '\r')) out += '\r';
        out += head[i];
    }
    return out;
}

const char* contentTypeFor(std::string_view path) {
    // Built once, on the first call; since C++11, the first-call setup of a static local is
    // thread-safe. Each of a row's blank-separated extensions maps to that row's type.
    static const std::unordered_map<std::string, const char*> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"application/msword", "doc"},
            {"application/octet-stream", "bin dll exe"},
            {"application/pdf", "pdf"},
            {"application/pkcs7-mime", "p7c"},
            {"application/postscript", "ai eps ps"},
            {"application/vnd.fdf", "fdf"},
            {"application/x-gzip", "gz"},
            {"application/x-java-class", "class"},
            {"application/x-javascript", "js"},
            {"application/x-lzh", "lzh"},
            {"application/x-ms-shortcut", "lnk"},
            {"application/x-tar", "tar"},
            {"application/x-winhelp", "hlp"},
            {"application/x-x509-ca-cert", "cert"},
            {"application/zip", "zip"},
            {"application/x-compressed", "cab arj"},
            {"audio/aiff", "aif aifc aiff"},
            {"audio/basic", "au snd"},
            {"audio/midi", "mid rmi"},
            {"audio/mpeg", "mp3"},
            {"audio/x-scpls", "pls"},
            {"audio/voxware", "vox"},
            {"audio/wav", "wav"},
            {"audio/x-pn-realaudio", "ra ram"},
            {"image/bmp", "bmp"},
            {"image/gif", "gif"},
            {"image/jpeg", "jpeg jpg"},
            {"image/png", "png"},
            {"image/tiff", "tif tiff"},
            {"image/xbm", "xbm"},
            {"model/vrml", "wrl"},
            {"text/html", "htm html"},
            {"text/plain", "c cpp def h txt"},
            {"text/richtext", "rtx rtf"},
            {"text/xml", "xml"},
            {"text/x-java-source", "java"},
            {"text/css", "css"},
            {"video/mpeg", "mpeg mpg mpe"},
            {"video/msvideo", "avi"},
            {"video/quicktime", "mov qt"},
            {"wwwserver/html-ssi", "shtml"},
            {"wwwserver/isapi", "asa asp cfm dbm isa plx url cgi php wcgi"},
        };
        std::unordered_map<std::string, const char*> m;
        for (const auto& [type, exts] : rows) {
            std::string all = exts;
            std::size_t p = 0;
            while (p < all.size()) {
                std::size_t e = all.find(' ', p);
                if (e == std::string::npos) e = all.size();
                // emplace keeps the first type for an extension, should one be listed twice.
                m.emplace(all.substr(p, e - p), type);
                p = e + 1;
            }
        }
        return m;
    }();
    // Only the last dot counts, even one in a directory name: "/v1.2/readme" gives "2/readme",
    // which is not in the table.
    const std::size_t dot = path.rfind('.');
    // No extension, or one not listed, gives text/html. Example: "/Song.MP3" is lower-cased to
    // "mp3" and gets audio/mpeg.
    if (dot == std::string_view::npos) return "text/html";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = table.find(ext);
    return it == table.end() ? "text/html" : it->second;
}

}  // namespace zarnik
