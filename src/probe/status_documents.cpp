/*
 * Turns the text that stream servers return into plain values. It decodes entities in XML text,
 * checks whether a reply's headers announce audio, reads the stream id in a SHOUTcast 2 address,
 * and reads the fields of SHOUTcast 2 stats, Icecast stats and SHOUTcast 1 status pages. Each
 * reader finds values by literal markers through extractBetween, searching from position 0, and
 * keeps no state between calls.
 */
#include "probe/status_documents.h"

#include <cctype>
#include <utility>

#include "model/text.h"

namespace zarnik {

namespace {

// The leading digits of `text` from `at`, as a stream id; 0 when there are none or too many.
int idAt(std::string_view text, std::size_t at) {
    int id = 0;
    std::size_t j = at;
    // Stops at the first non-digit, so "12a" gives 12.
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
        // A tenth digit gives 0 ("1234567890" gives 0), which keeps the value within an int.
        if (j - at >= 9) return 0;
        id = id * 10 + (text[j] - '0');
    }
    return id;
}

// The text of the first <name>...</name> in a document, entities decoded.
std::string elementText(std::string_view document, std::string_view name) {
    const std::string n(name);
    // Only a bare tag matches, so `<name attr="x">` is not found.
    return xmlText(extractBetween(document, "<" + n + ">", "</" + n + ">", 0));
}

}  // namespace

std::string xmlText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool done = false;
        // The named entities are tried first, so "&amp;lt;" becomes "&lt;" and is not decoded
        // again.
        for (const auto& [name, c] : kNamed) {
            if (text.substr(i, name.size()) == name) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        // A numeric reference needs at least one character after "&#"; a "&#" at the very end of
        // the text is copied as it stands.
        if (i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            std::size_t j = i + (hex ? 3 : 2);
            const std::size_t digits = j;
            unsigned long code = 0;
            // At most eight digits are read; a ninth digit leaves no ';' at j, so the whole
            // reference is kept as text.
            for (; j < text.size() && j - digits < 8; ++j) {
                const char d = text[j];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) break;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            }
            // Without a digit or a closing ';' the '&' is copied and the scan goes on from the
            // next character. So "&#;" and "&#12" stay unchanged, while "&#x41;" and "&#65;" both
            // give 'A'.
            if (j > digits && j < text.size() && text[j] == ';') {
                out += (code == 0 || code > 255) ? '?' : static_cast<char>(code);
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool streamedReply(std::string_view reply) {
    // With no blank line, find gives npos and the whole reply counts as the head. Lowercasing
    // makes the checks ignore header case, and both spacings after "content-type:" are accepted.
    std::string head(reply.substr(0, reply.find("\r\n\r\n")));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(head, "icy-notice2:") || contains(head, "icy-br:") ||
           contains(head, "content-type:audio/") || contains(head, "content-type: audio/");
}

int shoutcastStreamId(std::string_view address) {
    if (address.substr(0, 8) == "https://") address.remove_prefix(8);
    const std::size_t slash = address.find('/');
    if (slash == std::string_view::npos) return 1;
    const std::string_view path = address.substr(slash + 1);
    int id = 0;
    constexpr std::string_view kStream = "stream/";
    if (path.substr(0, kStream.size()) == kStream) {
        const std::size_t end = path.find('/', kStream.size());
        // With no closing '/', end is npos and the digits run to the end of the path, so
        // "stream/7" gives 7. "stream/7x/" is rejected and gives 1.
        const std::string_view digits = path.substr(kStream.size(), end - kStream.size());
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            id = idAt(digits, 0);
        }
    } else {
        for (std::size_t p = path.find("sid="); p != std::string_view::npos;
             p = path.find("sid=", p + 1)) {
            // "sid=" counts only after ';', '?' or '&', so "xsid=5" is skipped. The first
            // qualifying one decides even when it has no digits: "?sid=abc" gives 0 here and 1 on
            // return.
            if (p > 0 && (path[p - 1] == ';' || path[p - 1] == '?' || path[p - 1] == '&')) {
                id = idAt(path, p + 4);
                break;
            }
        }
    }
    // A 0 from idAt means no digits, too many digits, or an id of 0; any of these falls back to
    // stream 1.
    return id > 0 ? id : 1;
}

Shoutcast2Stats readShoutcast2Stats(std::string_view document) {
    Shoutcast2Stats s;
    const std::string root = extractBetween(document, "<SHOUTCASTSERVER>", "</SHOUTCASTSERVER>", 0);
    // found tests only the opening tag. The values are read from `root`, the text between the root
    // tags.
    s.found = contains(document, "<SHOUTCASTSERVER>");
    auto value = [&](const char* name) { return elementText(root, name); };
    s.listeners = Figure::read(value("CURRENTLISTENERS"));
    s.maxListeners = Figure::read(value("MAXLISTENERS"));
    s.peakListeners = Figure::read(value("PEAKLISTENERS"));
    s.uniqueListeners = Figure::read(value("UNIQUELISTENERS"));
    s.bitrate = Figure::read(value("BITRATE"));
    s.title = value("SERVERTITLE");
    s.song = value("SONGTITLE");
    s.streamStatus = value("STREAMSTATUS");
    s.version = value("VERSION");
    return s;
}

IcecastSource readIcecastStatsXml(std::string_view document, std::string_view mount) {
    IcecastSource s;
    s.document = contains(document, "<icestats");
    // The mount is inserted byte for byte, so it matches only an element whose sole attribute is
    // written exactly this way.
    const std::string start = "<source mount=\"" + std::string(mount) + "\">";
    // With no document or no such mount, every value keeps its default.
    if (!s.document || !contains(document, start)) return s;
    // The section ends at the first "</source>" after the start, which is this source's own end.
    const std::string section = extractBetween(document, start, "</source>", 0);
    auto value = [&](const char* name) { return elementText(section, name); };
    s.found = true;
    s.listeners = Figure::read(value("listeners"));
    s.peak = Figure::read(value("listener_peak"));
    s.bitrate = Figure::read(value("bitrate"));
    s.name = value("server_name");
    s.artist = value("artist");
    s.title = value("title");
    return s;
}

ShoutcastPage readShoutcastPage(std::string_view reply) {
    ShoutcastPage page;
    // A SHOUTcast header anywhere in the reply means a stream came back instead of a page. The
    // version is the text from that header up to "<BR>".
    if (contains(reply, "icy-notice2:")) {
        page.state = ShoutcastPage::State::Unsupported;
        page.version = extractBetween(reply, "icy-notice2:", "<BR>", 0);
        return page;
    }
    // Without this phrase the page is taken as a server with no source.
    if (!contains(reply, "Server is currently up")) {
        page.state = ShoutcastPage::State::NoSource;
        return page;
    }
    page.state = ShoutcastPage::State::Up;
    // The listener count is the text between the " kbps with <B>" marker and the next " of ".
    page.listeners = Figure::read(extractBetween(reply, " kbps with <B>", " of ", 0));
    page.song = extractBetween(reply, "Current Song: </font></td><td><font class=default><b>",
                               "</b></td></tr>", 0);
    // The capacity is whatever follows the first " of " anywhere in the reply.
    page.maxListeners = Figure::read(extractBetween(reply, " of ", " listeners (", 0));
    page.bitrate = Figure::read(
        extractBetween(reply, "<font class=default><b>Stream is up at ", " kbps with <B>", 0));
    page.description = extractBetween(
        reply, "Stream Title: </font></td><td><font class=default><b>", "</b></td>", 0);
    return page;
}

}  // namespace zarnik
