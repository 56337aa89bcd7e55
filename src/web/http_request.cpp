#include "web/http_request.h"

#include <algorithm>
#include <cctype>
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
        if (r.method != "GET") {
            r.path = kError501Path;
        } else {
            const std::string_view target = line.substr(blank + 1);
            const std::size_t http = target.find(" HTTP");
            const std::size_t question = target.find('?');
            if (question != std::string_view::npos &&
                (http == std::string_view::npos || question < http)) {
                r.path = urlDecode(target.substr(0, question));
                r.query = urlDecode(target.substr(question + 1, http == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : http - question - 1));
            } else {
                r.path = urlDecode(target.substr(0, http));
            }
            if (r.path == "/") r.path = std::string(defaultPage);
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
