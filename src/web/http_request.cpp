#include "web/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "model/text.h"
#include "web/codecs.h"

namespace zarnik {

HttpRequest parseRequest(std::string_view bytes, std::string_view defaultPage) {
    HttpRequest r;
    // The request line alone: a "?" or " HTTP" in a header must not move the path.
    std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        r.hasBlank = false;
        r.path = std::string(defaultPage);
    } else {
        r.method = std::string(line.substr(0, blank));
        const std::string_view target = line.substr(blank + 1);
        const std::size_t http = target.find(" HTTP");
        const std::size_t question = target.find('?');
        std::string path, query;
        if (question != std::string_view::npos &&
            (http == std::string_view::npos || question < http)) {
            path = urlDecode(target.substr(0, question));
            query = urlDecode(target.substr(question + 1, http == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : http - question - 1));
        } else {
            path = urlDecode(target.substr(0, http));
        }
        if (path == "/") path = std::string(defaultPage);
        r.target = path;
        if (r.method != "GET") {
            r.path = kError501Path;
        } else {
            r.path = std::move(path);
            r.query = std::move(query);
        }
    }
    // Headers only where a line starts with them, spelt exactly so.
    r.keepAlive = bytes.find("\nConnection: Keep-Alive") != std::string_view::npos;
    r.host = extractBetween(bytes, "\nHost: ", "\r\n", 0);
    r.userAgent = extractBetween(bytes, "\nUser-Agent: ", "\r\n", 0);
    r.rangeStart = extractBetween(bytes, "\nRange: bytes=", "-\r\n", 0);
    r.credentials = extractBetween(bytes, "\nAuthorization: Basic ", "\r\n", 0);
    return r;
}

namespace {

bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "METHOD target HTTP/d.d", the line without its end.
bool validRequestLine(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank > 32) return false;
    for (const char c : line.substr(0, blank))
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    if (line.size() < blank + 1 + 1 + 9) return false;
    const std::string_view version = line.substr(line.size() - 9);
    if (version.substr(0, 6) != " HTTP/" || !std::isdigit(static_cast<unsigned char>(version[6])) ||
        version[7] != '.' || !std::isdigit(static_cast<unsigned char>(version[8])))
        return false;
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return line[blank + 1] != ' ';
}

}  // namespace

RequestFrame frameRequest(std::string_view input, std::size_t bodyCap) {
    RequestFrame f;
    std::size_t start = 0;
    while (start < input.size() && (input[start] == '\r' || input[start] == '\n')) ++start;
    const std::size_t lineEnd = input.find('\n', start);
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
        if (end == std::string_view::npos) return f;
        std::string_view header = input.substr(at, end - at);
        if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        at = end + 1;
        if (header.empty()) break;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = header.substr(0, colon);
        const std::string_view value = trimmed(header.substr(colon + 1));
        if (equalsNoCase(name, "Transfer-Encoding")) {
            f.kind = RequestFrame::Kind::Malformed;
            return f;
        }
        if (!equalsNoCase(name, "Content-Length")) continue;
        std::uint64_t n = 0;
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
        if (length && *length != n) {
            f.kind = RequestFrame::Kind::Malformed;
            return f;
        }
        length = n;
    }
    if (length && *length > bodyCap) {
        f.kind = RequestFrame::Kind::TooLarge;
        return f;
    }
    f.kind = RequestFrame::Kind::Complete;
    f.headLength = at;
    f.bodyLength = length ? static_cast<std::size_t>(*length) : 0;
    return f;
}

std::string crlfHead(std::string_view head) {
    std::size_t start = 0;
    while (start < head.size() && (head[start] == '\r' || head[start] == '\n')) ++start;
    std::string out;
    out.reserve(head.size() - start + 64);
    for (std::size_t i = start; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == start || head[i - 1] != '\r')) out += '\r';
        out += head[i];
    }
    return out;
}

const char* contentTypeFor(std::string_view path) {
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
                m.emplace(all.substr(p, e - p), type);
                p = e + 1;
            }
        }
        return m;
    }();
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = table.find(ext);
    return it == table.end() ? "text/html" : it->second;
}

}  // namespace zarnik
