#include "probe/parsers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/text.h"
#include "model/totals.h"
#include "probe/http_reply.h"
#include "probe/net.h"
#include "probe/probe_run.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

std::string kbps(const std::string& value) {
    return value + " kbps";
}

std::string pair(const std::string& a, const std::string& b) {
    return a + "/" + b;
}

FetchTag tag(std::string start, std::string end, int skip = 0) {
    return FetchTag{std::move(start), std::move(end), skip};
}

FetchTag element(const std::string& name) {
    return tag("<" + name + ">", "</" + name + ">");
}

// The failure shared by every kind that reads a status document: the Status cell, the status
// word and the figures of the last good read emptied.
void offline(ProbeRun& run, const char* statusCell, const char* lastError = nullptr) {
    run.entry.clearFields(F::kListeners, F::kCurrentSong);
    run.entry.status = kOffline;
    if (lastError) run.entry.lastError = lastError;
    run.publish([&](ServerRow& r) { r.cell(Column::Status) = statusCell; });
}

// A reply that is neither the document asked for nor a refused login: a proxy answering in place
// of the server ("502 Bad Gateway", its own 404) or a failing server. The code and reason are
// shown, never a verdict about the stream or the password that nobody gave.
void failedReply(ProbeRun& run, const FetchStatus& status) {
    const std::string what = status.text.empty() ? std::string("Invalid Reply") : status.text;
    offline(run, ("Offline (" + what + ")").c_str(), what.c_str());
}

bool refusedLogin(const FetchStatus& status) {
    return status.code == 401 || status.code == 403;
}

// Empties a figure whose leading digits pass `max`: no real server reads so. Unless `said` is
// already true, the last error says which figure and what it held. True when it emptied it.
bool unreadable(ServerEntry& e, std::string& value, std::int64_t max, const char* what, bool said) {
    if (leadingDigits(value) <= max) return false;
    if (!said) {
        std::string shown = value.substr(0, 24);
        if (shown.size() < value.size()) shown += "...";
        e.lastError = std::string("Unreadable ") + what + " (" + blankControls(shown) + ")";
    }
    value.clear();
    return true;
}

// The listener figures and the bitrate of a reading, each past what a stream server can mean
// kept as unreadable. A capacity that only follows an unreadable count (the peak rule took it
// from there) goes with it; the first unreadable figure is the reason given.
void boundReading(ServerEntry& e) {
    const bool count = unreadable(e, e.listeners, kMaxListenerCount, "listener count", false);
    const bool capacity =
        unreadable(e, e.maxListeners, kMaxListenerCount, "listener capacity", count);
    unreadable(e, e.bitrate, kMaxBitrateKbps, "bitrate", count || capacity);
}

// A listener peak as the peak rule takes it: one past any real server's counts as none.
std::int64_t peakRead(const std::string& peak) {
    const std::int64_t n = leadingDigits(peak);
    return n > kMaxListenerCount ? 0 : n;
}

std::string asIs(const std::string& value) {
    return value;
}

// A good read: the entry turns Online and the row shows its description, song and listeners,
// with the Bitrate cell made from the bitrate by `cellOf`.
void online(ProbeRun& run, std::string (*cellOf)(const std::string&)) {
    ServerEntry& e = run.entry;
    boundReading(e);
    e.status = kOnline;
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = e.description;
        r.cell(Column::Song) = e.currentSong;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners, e.maxListeners);
        r.cell(Column::Bitrate) = cellOf(e.bitrate);
    });
}

// A request for a status document on the probed server.
FetchRequest statusRequest(const ProbeRun& run, std::string path) {
    FetchRequest q;
    q.host = run.at.host;
    q.port = run.at.port;
    q.path = std::move(path);
    q.tls = run.at.tls;
    if (q.tls) q.caFile = run.host.tlsCaFile();
    return q;
}

// True when the row has credentials of its own or kept in AuthList for its address: as for the
// authorization procedure, a password (the user name may be empty).
bool hasCredentials(ProbeRun& run) {
    if (!run.atOwnOrigin()) return false;  // a redirect led elsewhere: they stay home
    if (!run.entry.authPassword.empty()) return true;
    return !run.host.authListGet(run.authKey("_PASS"), "").empty();
}

// What a guarded request gives when the reply was neither the document nor a refused login: the
// authorization procedure ends on it without asking again.
constexpr int kFailedReply = 4;

// `request` made through the authorization procedure of the peer and Icecast2 kinds, each try
// with the entry's credentials as they stand then and with the results emptied first. Only a
// 401 or 403 counts as a refused login.
Task<ProbeRun::Guarded> loginFetch(ProbeRun& run, const FetchRequest& request, FetchResults& res,
                                   FetchStatus& status) {
    const ProbeRun::Request fetch = [&](bool) -> Task<int> {
        FetchRequest q = request;
        q.user = run.entry.authUser;
        q.password = run.entry.authPassword;
        res = FetchResults{};
        status = FetchStatus{};
        int code = co_await run.fetch(q, res, &status);
        if (code == kFetchNotOk && !refusedLogin(status)) code = kFailedReply;
        co_return code;
    };
    if (!run.atOwnOrigin()) {
        // A redirect led to another origin: the document is asked for as it is, once, and a
        // refusal stands without asking anyone for credentials meant for the row's own.
        ProbeRun::Guarded g;
        if (!co_await run.pause(run.host.authPauseMs())) co_return g;
        g.code = co_await fetch(false);
        co_return g;
    }
    co_return co_await run.guarded(true, true, fetch);
}

// Icecast 2.4 writes its status document with a style sheet that leaves some values bare (a
// title of "-" comes out as `"title": -`) and copies text into strings unchecked. Before the
// document is parsed, every bare value but null is put in quotes, which also keeps numbers as
// the text the server wrote, and the text of strings is made valid: control bytes escaped,
// unknown escapes read as the character escaped, a half of a surrogate pair standing alone as
// U+FFFD. A bare word where a member name belongs stays bare, so that the parser refuses it.
// Bytes that are not UTF-8 are taken as Latin-1 before all that (utf8Text).
bool bareValueByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

// The value of four hex digits at `at`, or -1.
long hexAt(std::string_view s, std::size_t at) {
    if (s.size() < at + 4) return -1;
    long v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char d = s[i];
        const int x = d >= '0' && d <= '9'   ? d - '0'
                      : d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                             : -1;
        if (x < 0) return -1;
        v = v * 16 + x;
    }
    return v;
}

std::optional<std::string> repairedStatusJson(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 8 + 16);
    std::size_t i = 0;
    // One string from its opening quote; a string cut short stays cut short. False at a \u
    // escape without four hex digits, which no repair makes JSON.
    auto string = [&] {
        out += in[i++];
        while (i < in.size() && in[i] != '"') {
            const unsigned char c = static_cast<unsigned char>(in[i]);
            if (c == '\\' && i + 1 < in.size()) {
                const char e = in[i + 1];
                if (e == 'u') {
                    const long code = hexAt(in, i + 2);
                    const bool high = code >= 0xD800 && code < 0xDC00;
                    const bool pair = high && in.substr(i + 6, 2) == "\\u";
                    const long next = pair ? hexAt(in, i + 8) : -1;
                    if (code < 0 || (pair && next < 0)) {
                        return false;
                    } else if (pair && next >= 0xDC00 && next < 0xE000) {
                        out.append(in.substr(i, 12));
                        i += 12;
                    } else if (code >= 0xD800 && code < 0xE000) {
                        out += "\\uFFFD";
                        i += pair ? 12 : 6;
                    } else {
                        out.append(in.substr(i, 6));
                        i += 6;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
                    out.append(in.substr(i, 2));
                    i += 2;
                } else {
                    ++i;  // the escaped character as it is, read on the next turn
                }
            } else if (c < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
                ++i;
            } else {
                out += static_cast<char>(c);
                ++i;
            }
        }
        if (i < in.size()) out += in[i++];
        return true;
    };
    while (i < in.size()) {
        if (in[i] == '"') {
            if (!string()) return std::nullopt;
            continue;
        }
        if (!bareValueByte(in[i])) {
            out += in[i++];
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && bareValueByte(in[end])) ++end;
        const std::string_view word = in.substr(i, end - i);
        std::size_t next = end;
        while (next < in.size() &&
               (in[next] == ' ' || in[next] == '\t' || in[next] == '\r' || in[next] == '\n'))
            ++next;
        const bool name = next < in.size() && in[next] == ':';
        if (word == "null" || name) {
            out.append(word);
        } else {
            out += '"';
            out.append(word);
            out += '"';
        }
        i = end;
    }
    return out;
}

// A JSON value as the status document needs it: text for every scalar, members in order (the
// first of two members of one name counts).
struct Json {
    enum class Kind { Null, Text, Array, Object } kind = Kind::Null;
    std::string text;
    std::vector<std::string> keys;  // objects: member names, in order
    std::vector<Json> items;        // objects: member values; arrays: items

    const Json* get(std::string_view name) const {
        if (kind != Kind::Object) return nullptr;
        for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i)
            if (keys[i] == name) return &items[i];
        return nullptr;
    }
};

// Builds a Json from the parser's events. Nesting deeper than kMaxDepth ends the parse, so a
// hostile document cannot make the tree (or anything walking it) deep.
class JsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    static constexpr std::size_t kMaxDepth = 32;
    Json root;

    bool null() override { return add(Json{}); }
    bool boolean(bool v) override { return scalar(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::Kind::Object); }
    bool key(string_t& name) override {
        open_.back()->keys.push_back(std::move(name));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Adds a value to the innermost open container (or as the root); nullptr past the depth.
    Json* place(Json value) {
        if (open_.size() > kMaxDepth) return nullptr;
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        // Only the innermost container grows, so the pointers to the outer ones stay valid.
        open_.back()->items.push_back(std::move(value));
        return &open_.back()->items.back();
    }
    bool add(Json value) { return place(std::move(value)) != nullptr; }
    bool scalar(std::string text) {
        Json v;
        v.kind = Json::Kind::Text;
        v.text = std::move(text);
        return add(std::move(v));
    }
    bool open(Json::Kind kind) {
        Json v;
        v.kind = kind;
        Json* at = place(std::move(v));
        if (at) open_.push_back(at);
        return at != nullptr;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Json*> open_;
};

// Reads one status document; nothing when it is not JSON or larger than any status document
// a fetch brings.
std::optional<Json> readStatusJson(std::string_view text) {
    constexpr std::size_t kMaxDocument = 1u << 20;
    if (text.size() > kMaxDocument) return std::nullopt;
    const std::optional<std::string> repaired = repairedStatusJson(utf8Text(text));
    // The parser takes a NUL byte for the end of the text; one left outside strings is no JSON.
    if (!repaired || repaired->find('\0') != std::string::npos) return std::nullopt;
    JsonBuilder builder;
    if (!nlohmann::json::sax_parse(*repaired, &builder)) return std::nullopt;
    return std::move(builder.root);
}

// The path of a listen URL ("http://host:port/mount" gives "/mount").
std::string_view listenPath(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const std::size_t slash = url.find('/');
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

// Text of an XML element: the five named entities and numeric references decoded in one pass
// (a decoded "&" never starts another reference). Codes beyond a byte, and 0, become "?".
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
        for (const auto& [name, c] : kNamed) {
            if (text.substr(i, name.size()) == name) {
                out += c;
                i += name.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        if (i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            std::size_t j = i + (hex ? 3 : 2);
            const std::size_t digits = j;
            unsigned long code = 0;
            for (; j < text.size() && j - digits < 8; ++j) {
                const char d = text[j];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) break;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            }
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

// The leading digits of `text` from `at`, as a stream id; 0 when there are none or too many.
int idAt(std::string_view text, std::size_t at) {
    int id = 0;
    std::size_t j = at;
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
        if (j - at >= 9) return 0;
        id = id * 10 + (text[j] - '0');
    }
    return id;
}

}  // namespace

bool streamedReply(std::string_view reply) {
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
        const std::string_view digits = path.substr(kStream.size(), end - kStream.size());
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            id = idAt(digits, 0);
        }
    } else {
        for (std::size_t p = path.find("sid="); p != std::string_view::npos;
             p = path.find("sid=", p + 1)) {
            if (p > 0 && (path[p - 1] == ';' || path[p - 1] == '?' || path[p - 1] == '&')) {
                id = idAt(path, p + 4);
                break;
            }
        }
    }
    return id > 0 ? id : 1;
}

Shoutcast2Stats readShoutcast2Stats(std::string_view document) {
    Shoutcast2Stats s;
    const std::string root = extractBetween(document, "<SHOUTCASTSERVER>", "</SHOUTCASTSERVER>", 0);
    s.found = contains(document, "<SHOUTCASTSERVER>");
    auto value = [&](const char* name) {
        const std::string n(name);
        return xmlText(extractBetween(root, "<" + n + ">", "</" + n + ">", 0));
    };
    s.listeners = value("CURRENTLISTENERS");
    s.maxListeners = value("MAXLISTENERS");
    s.peakListeners = value("PEAKLISTENERS");
    s.uniqueListeners = value("UNIQUELISTENERS");
    s.bitrate = value("BITRATE");
    s.title = value("SERVERTITLE");
    s.song = value("SONGTITLE");
    s.streamStatus = value("STREAMSTATUS");
    s.version = value("VERSION");
    return s;
}

IcecastSource readIcecastStatusJson(std::string_view document, std::string_view mount) {
    IcecastSource s;
    const std::optional<Json> doc = readStatusJson(document);
    const Json* stats = doc ? doc->get("icestats") : nullptr;
    if (!stats || stats->kind != Json::Kind::Object) return s;
    s.document = true;
    auto text = [](const Json& source, const char* name) {
        const Json* v = source.get(name);
        return v && v->kind == Json::Kind::Text ? v->text : std::string();
    };
    // One source is an object of its own, several an array.
    auto take = [&](const Json& source) {
        if (source.kind != Json::Kind::Object) return false;
        if (listenPath(text(source, "listenurl")) != mount) return false;
        s.found = true;
        s.listeners = text(source, "listeners");
        s.peak = text(source, "listener_peak");
        s.bitrate = text(source, "bitrate");
        s.name = text(source, "server_name");
        s.artist = text(source, "artist");
        s.title = text(source, "title");
        return true;
    };
    if (const Json* sources = stats->get("source")) {
        if (sources->kind == Json::Kind::Array) {
            for (const Json& source : sources->items) {
                if (take(source)) break;
            }
        } else {
            take(*sources);
        }
    }
    return s;
}

IcecastSource readIcecastStatsXml(std::string_view document, std::string_view mount) {
    IcecastSource s;
    s.document = contains(document, "<icestats");
    const std::string start = "<source mount=\"" + std::string(mount) + "\">";
    if (!s.document || !contains(document, start)) return s;
    const std::string section = extractBetween(document, start, "</source>", 0);
    auto value = [&](const char* name) {
        const std::string n(name);
        return xmlText(extractBetween(section, "<" + n + ">", "</" + n + ">", 0));
    };
    s.found = true;
    s.listeners = value("listeners");
    s.peak = value("listener_peak");
    s.bitrate = value("bitrate");
    s.name = value("server_name");
    s.artist = value("artist");
    s.title = value("title");
    return s;
}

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
    return leadingDigits(a.port) == leadingDigits(b.port);
}

AddressParts webHostParts(std::string_view hostPort) {
    if (hostPort.find(':') == std::string_view::npos) {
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

std::string songText(const std::string& artist, const std::string& title) {
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    return artist + title;
}

std::string bitrateCell(const std::string& bitrate) {
    return contains(bitrate, "Quality") ? bitrate : kbps(bitrate);
}

std::string peakListeners(const std::string& storedMax, std::int64_t listeners) {
    if (leadingDigits(storedMax) <= listeners) return std::to_string(listeners);
    return storedMax;
}

ShoutcastPage readShoutcastPage(std::string_view reply) {
    ShoutcastPage page;
    if (contains(reply, "icy-notice2:")) {
        page.state = ShoutcastPage::State::Unsupported;
        page.version = extractBetween(reply, "icy-notice2:", "<BR>", 0);
        return page;
    }
    if (!contains(reply, "Server is currently up")) {
        page.state = ShoutcastPage::State::NoSource;
        return page;
    }
    page.state = ShoutcastPage::State::Up;
    page.listeners = extractBetween(reply, " kbps with <B>", " of ", 0);
    page.song = extractBetween(reply, "Current Song: </font></td><td><font class=default><b>",
                               "</b></td></tr>", 0);
    // The capacity is whatever follows the first " of " anywhere in the reply.
    page.maxListeners = extractBetween(reply, " of ", " listeners (", 0);
    page.bitrate =
        extractBetween(reply, "<font class=default><b>Stream is up at ", " kbps with <B>", 0);
    page.description = extractBetween(
        reply, "Stream Title: </font></td><td><font class=default><b>", "</b></td>", 0);
    return page;
}

// ---------------------------------------------------------------------------------------------

Task<bool> parsePeer(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconPeer; });

    FetchRequest q = statusRequest(run, "/znk.xml");
    q.tags = {element("total_listeners"), element("default_song"), element("description"),
              element("bitrate"), FetchTag{}};
    FetchResults res;
    FetchStatus status;
    int code = kFetchNotOk;
    if (!hasCredentials(run)) {
        // Without credentials the document is asked for as it is: the operator is asked only
        // when the peer refuses, never for a proxy's failure or a document open to all.
        code = co_await run.fetch(q, res, &status);
        if (run.stopped()) co_return true;
        if (code == kFetchNotOk && !refusedLogin(status)) code = kFailedReply;
    }
    if (code == kFetchNotOk) {
        code = (co_await loginFetch(run, q, res, status)).code;
        if (run.stopped()) co_return true;
    }

    if (code == 0) {
        // The peer's document escapes its texts; they are stored as the peer holds them.
        e.listeners = xmlText(res[0]);
        e.maxListeners = peakListeners(e.maxListeners, leadingDigits(e.listeners));
        e.currentSong = xmlText(res[1]);
        e.description = xmlText(res[2]);
        e.bitrate = xmlText(res[3]);
        online(run, asIs);
    } else if (code == kFailedReply) {
        failedReply(run, status);
    } else {
        offline(run, code == 3 ? kUnauthorized : kOffline);
    }
    co_return true;
}

Task<bool> parseShoutcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconShoutcast; });

    ShoutcastPage page = readShoutcastPage(run.reply);
    // A server that took the probe for a player answers "ICY 200 OK" with its stream instead of
    // its page: its figures come from its statistics document, as for SHOUTcast 2.
    if (page.state == ShoutcastPage::State::NoSource && run.reply.rfind("ICY ", 0) == 0 &&
        streamedReply(run.reply)) {
        const std::string statusLine = extractBetween(run.reply, "", "\r\n", 0);
        co_return co_await parseShoutcast2(run, statusLine);
    }
    switch (page.state) {
        case ShoutcastPage::State::Unsupported:
            co_return co_await parseShoutcast2(run, page.version);
        case ShoutcastPage::State::Up:
            e.serverType = "SHOUTcast";
            e.listeners = page.listeners;
            e.maxListeners = page.maxListeners;
            e.bitrate = page.bitrate;
            e.description = page.description;
            e.currentSong = page.song;
            online(run, kbps);
            co_return true;
        case ShoutcastPage::State::NoSource:
            e.serverType = "SHOUTcast";
            e.clearFields(F::kListeners, F::kAuthPassword);
            e.status = kOffline;
            e.lastError = kNoSource;
            run.publish([](ServerRow& r) {
                r.cell(Column::Status) = kNoSourceCell;
                r.cell(Column::Description).clear();
                r.cell(Column::Song).clear();
                r.cell(Column::Listeners).clear();
                r.cell(Column::Bitrate).clear();
            });
            co_return true;
    }
    co_return true;
}

Task<bool> parseShoutcast2(ProbeRun& run, const std::string& version) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconShoutcast; });

    FetchRequest q =
        statusRequest(run, "/stats?sid=" + std::to_string(shoutcastStreamId(run.serverCell)));
    q.tags = {tag("<SHOUTCASTSERVER>", "</SHOUTCASTSERVER>"), FetchTag{}, FetchTag{}, FetchTag{},
              FetchTag{}};
    FetchResults res;
    FetchStatus status;
    const ProbeRun::Request request = [&](bool) -> Task<int> {
        FetchRequest withLogin = q;
        withLogin.user = e.authUser;
        withLogin.password = e.authPassword;
        res = FetchResults{};
        status = FetchStatus{};
        co_return co_await run.fetch(withLogin, res, &status);
    };
    // The document is usually public: credentials are asked for only when it is refused.
    int code = co_await request(false);
    if (run.stopped()) co_return true;
    if (code == 3 && refusedLogin(status)) {
        // Credentials are the row's own origin's; after a redirect elsewhere a refusal stands.
        if (run.atOwnOrigin()) code = (co_await run.guarded(false, true, request)).code;
        if (run.stopped()) co_return true;
        if (code == 3 && refusedLogin(status)) {
            offline(run, kUnauthorized);
            co_return true;
        }
    }
    if (code == 3 && status.code >= 500) {
        failedReply(run, status);
        co_return true;
    }

    const Shoutcast2Stats stats = readShoutcast2Stats(res[5]);
    if (code != 0 || !stats.found) {
        // Not a document this probe can read: the operator still sees which server it is.
        e.status = kOffline;
        e.serverType = version;
        run.publish([&](ServerRow& r) {
            r.cell(Column::Status) = "Unsupported SHOUTcast Server! (" + version + ")";
        });
        co_return false;
    }

    e.serverType = "SHOUTcast2";
    if (stats.streamStatus != "1") {
        offline(run, kNoSourceCell, kNoSource);
        run.publish([](ServerRow& r) {
            r.cell(Column::Description).clear();
            r.cell(Column::Song).clear();
            r.cell(Column::Listeners).clear();
            r.cell(Column::Bitrate).clear();
        });
        co_return true;
    }
    e.listeners = stats.listeners;
    // Without a limit set, the highest count seen stands in for the capacity.
    e.maxListeners = leadingDigits(stats.maxListeners) > 0
                         ? stats.maxListeners
                         : peakListeners(e.maxListeners, std::max(peakRead(stats.peakListeners),
                                                                  leadingDigits(stats.listeners)));
    e.bitrate = stats.bitrate;
    e.description = stats.title;
    e.currentSong = stats.song;
    online(run, kbps);
    co_return true;
}

namespace {

// The body of a request for `path` on the probed server, within `deadline`, with the probe's
// cancellation; `status` tells how the reply began. Nothing when no HTTP reply came.
// `path` is a named value of the caller's: no temporary may be an argument of a co_await.
Task<std::optional<std::string>> fetchDocument(ProbeRun& run, const std::string& path,
                                               Deadline deadline, FetchStatus& status) {
    FetchRequest q = statusRequest(run, path);
    // No tags: only the whole body is wanted (the code is then 2 for any reply).
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    q.timeoutSeconds = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    q.until = deadline;
    q.cancel = &run.cancel;
    FetchResults res;
    status = FetchStatus{};
    const int code = co_await fetchTaggedAsync(run.loop, q, res, &status);
    if (code == kFetchNetwork || status.code == 0) co_return std::nullopt;
    co_return std::move(res[5]);
}

// What the public status documents of Icecast say about the probed mount.
struct PublicStatus {
    IcecastSource source;   // found: a document lists the mount
    bool answered = false;  // a public document was read (the server publishes its status)
    FetchStatus failure;    // a server error or a proxy's failure met on the way (5xx)
};

Task<PublicStatus> readIcecastPublic(ProbeRun& run) {
    PublicStatus p;
    const std::string mount = "/" + run.at.path;
    const Deadline deadline = run.requestDeadline();
    std::optional<std::string> json;
    if (run.icecastJson) json = std::move(*run.icecastJson);
    run.icecastJson.reset();
    FetchStatus status;
    if (!json) {
        const std::string path = "/status-json.xsl";
        json = co_await fetchDocument(run, path, deadline, status);
        if (run.stopped()) co_return p;
        if (status.code != 200) json.reset();
        if (status.code >= 500) p.failure = status;
    }
    if (json) {
        p.source = readIcecastStatusJson(*json, mount);
        p.answered = p.source.document;
        if (p.source.found) co_return p;
    }
    // Icecast 2.5 gives the public figures of one mount in the shape of its statistics.
    const std::string path = "/admin/publicstats?mount=" + mount;
    const std::optional<std::string> xml = co_await fetchDocument(run, path, deadline, status);
    if (run.stopped()) co_return p;
    if (xml && status.code == 200) {
        IcecastSource source = readIcecastStatsXml(*xml, mount);
        p.answered = p.answered || source.document;
        if (source.found) p.source = std::move(source);
    } else if (status.code >= 500) {
        p.failure = status;
    }
    co_return p;
}

}  // namespace

Task<bool> parseIcecast2(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconIcecast; });

    // Without credentials the mount's public status is read first: listeners, name, song,
    // bitrate and peak are there for anyone, the capacity is not.
    if (!hasCredentials(run)) {
        PublicStatus pub = co_await readIcecastPublic(run);
        if (run.stopped()) co_return true;
        if (pub.source.found) {
            const IcecastSource& s = pub.source;
            e.listeners = s.listeners;
            e.maxListeners = peakListeners(e.maxListeners,
                                           std::max(peakRead(s.peak), leadingDigits(s.listeners)));
            if (leadingDigits(e.maxListeners) < 1) e.maxListeners = "1";
            e.currentSong = songText(s.artist, s.title);
            e.description = s.name;
            e.bitrate = s.bitrate;
            e.serverType = "Icecast2";
            online(run, bitrateCell);
            co_return true;
        }
        if (pub.failure.code != 0 && !pub.answered) {
            failedReply(run, pub.failure);
            co_return true;
        }
        // The server publishes its status, does not list the mount and does not serve it
        // either: nothing is connected there, and no password would change that.
        if (pub.answered && httpStatusCode(run.reply) == 404) {
            offline(run, kNoSourceCell, kNoSource);
            co_return true;
        }
    }

    FetchRequest q = statusRequest(run, "/admin/stats.xml");
    q.sectionStart = "<source mount=\"/" + run.at.path + "\">";
    q.sectionEnd = "</source>";
    q.tags = {element("listeners"), element("artist"), element("title"), element("bitrate"),
              element("server_name")};
    FetchResults res;
    FetchStatus status;
    ProbeRun::Guarded g = co_await loginFetch(run, q, res, status);
    if (run.stopped()) co_return true;

    if (g.code == 0) {
        e.listeners = xmlText(res[0]);
        e.maxListeners = peakListeners(e.maxListeners, leadingDigits(e.listeners));
        if (leadingDigits(e.maxListeners) < 1) e.maxListeners = "1";
        e.currentSong = songText(xmlText(res[1]), xmlText(res[2]));
        e.description = xmlText(res[4]);
        e.bitrate = xmlText(res[3]);
        e.serverType = "Icecast2";
        online(run, bitrateCell);
    } else if (g.code == 3) {
        offline(run, kUnauthorized);
    } else if (g.code == kFailedReply) {
        failedReply(run, status);
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

Task<bool> parseSteamcast(ProbeRun& run) {
    ServerEntry& e = run.entry;
    run.publish([](ServerRow& r) { r.icon = kIconSteamcast; });

    FetchRequest q = statusRequest(run, "/status.xml");
    q.sectionStart = "<mount>/" + run.at.path + "</mount>";
    q.sectionEnd = "</source>";
    q.tags = {element("nodes"), element("max_nodes"), element("meta_song"), element("bitrate"),
              element("name")};
    FetchResults res;
    FetchStatus status;
    int code = co_await run.fetch(q, res, &status);
    if (run.stopped()) co_return true;

    if (code == 0) {
        e.listeners = res[0];
        e.maxListeners = res[1];
        e.currentSong = xmlText(res[2]);
        e.bitrate = xmlText(res[3]);
        e.description = xmlText(res[4]);
        e.serverType = "Steamcast";
        online(run, bitrateCell);
    } else if (code == kFetchNotOk) {
        failedReply(run, status);
    } else {
        offline(run, kNoSourceCell, kNoSource);
    }
    co_return true;
}

Task<bool> parseLive365(ProbeRun& run) {
    ServerEntry& e = run.entry;
    if (!co_await run.pause(run.host.authPauseMs())) co_return true;
    run.publish([](ServerRow& r) { r.icon = kIconLive365; });

    const AddressParts web = webHostParts(run.host.live365Host());
    FetchResults res;
    const ProbeRun::Request request = [&](bool asking) -> Task<int> {
        FetchRequest q;
        q.host = web.host;
        q.port = web.port;
        // Encoded, so that a password holding "&" or "#" reaches the site whole.
        q.path = "/cgi-bin/bcinfo.cgi?membername=" + formEncode(e.authUser) +
                 "&password=" + formEncode(e.authPassword) + "&version=2";
        // The record's fields: listeners (3), capacity (4), bitrate (9) and on-air flag (2).
        q.tags = {tag(",", ",", 2), tag(",", ",", 3), tag(",", ",", 8),
                  asking ? tag("|", "|", 2) : tag(",", ",", 1), FetchTag{}};
        res = FetchResults{};
        co_return co_await run.fetch(q, res);
    };
    ProbeRun::Guarded g = co_await run.guarded(false, false, request);
    if (run.stopped()) co_return true;

    if (g.code != 0 || res[3] != "ON") {
        offline(run, kOffline);
        co_return true;
    }

    const std::string name = headerValue(run.reply, "icy-name", false);
    e.serverType = "Live365";
    // The count is shown as the number it reads; one past any real server's as it came, so
    // that the reason given names what the server sent.
    const std::int64_t count = leadingDigits(res[0]);
    e.listeners = count > kMaxListenerCount ? res[0] : std::to_string(count);
    e.maxListeners = res[1];
    e.bitrate = res[2];
    boundReading(e);
    e.description = name;
    e.status = kOnline;
    if (contains(name, "Live365 Operator")) e.trueLocation.clear();
    run.publish([&](ServerRow& r) {
        r.cell(Column::Description) = name;
        r.cell(Column::Status) = kOnline;
        r.cell(Column::Listeners) = pair(e.listeners, e.maxListeners);
        r.cell(Column::Bitrate) = kbps(e.bitrate);
    });
    if (g.save) {
        run.host.authListSet(run.authKey("_USER"), e.authUser);
        run.host.authListSet(run.authKey("_PASS"), e.authPassword);
    }

    FetchRequest q;
    q.host = web.host;
    q.port = web.port;
    q.path = "/pls/front?handler=playlist&cmd=view&handle=" + formEncode(e.authUser) + "&site=..";
    q.tags = {tag("\t\t\t\ttitle:\"", "\""), tag("artist:\"", "\","), FetchTag{}, FetchTag{},
              FetchTag{}};
    FetchResults song;
    int code = co_await run.fetch(q, song);
    if (run.stopped()) co_return true;
    std::string songCell;
    if (code == 0) {
        e.currentSong = songText(song[1], song[0]);
        songCell = e.currentSong;
    } else {
        e.currentSong = "Current Song Not Available";
        songCell = "Current Song Not Found";
    }
    run.publish([&](ServerRow& r) { r.cell(Column::Song) = songCell; });
    co_return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::pair<FoundKind, std::string_view> kFoundKinds[] = {
    {FoundKind::Icecast2, "Icecast2"},
    {FoundKind::Shoutcast2, "SHOUTcast2"},
    {FoundKind::Peer, "Zarnik"},
    {FoundKind::Shoutcast, "SHOUTcast"},
};

bool realmNames(const FetchStatus& status, std::string_view word) {
    std::string realm = headerValue(status.head + "\r\n\r\n", "WWW-Authenticate");
    std::string lowerWord(word);
    for (char& c : realm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerWord) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return refusedLogin(status) && contains(realm, lowerWord);
}

// Whether the probed server answers the documents of `kind` as that kind does.
Task<bool> answersAs(ProbeRun& run, FoundKind kind, Deadline deadline) {
    FetchStatus status;
    switch (kind) {
        case FoundKind::Icecast2: {
            const std::string json = "/status-json.xsl";
            std::optional<std::string> doc = co_await fetchDocument(run, json, deadline, status);
            if (doc && status.code == 200 && readIcecastStatusJson(*doc, "").document) {
                // The public read takes it from here.
                run.icecastJson = std::make_unique<std::string>(std::move(*doc));
                co_return true;
            }
            if (run.stopped() || deadlinePassed(deadline)) co_return false;
            const std::string xml = "/admin/publicstats?mount=/" + run.at.path;
            doc = co_await fetchDocument(run, xml, deadline, status);
            co_return doc&& status.code == 200 && contains(*doc, "<icestats");
        }
        case FoundKind::Shoutcast2: {
            const std::string path =
                "/stats?sid=" + std::to_string(shoutcastStreamId(run.serverCell));
            const std::optional<std::string> doc =
                co_await fetchDocument(run, path, deadline, status);
            co_return doc && ((status.code == 200 && contains(*doc, "<SHOUTCASTSERVER>")) ||
                              realmNames(status, "shoutcast"));
        }
        case FoundKind::Peer: {
            const std::string path = "/znk.xml";
            const std::optional<std::string> doc =
                co_await fetchDocument(run, path, deadline, status);
            co_return doc && ((status.code == 200 && contains(*doc, "<zarnik>")) ||
                              realmNames(status, "Zarnik"));
        }
        case FoundKind::Shoutcast:
            co_return readShoutcastPage(run.reply).state == ShoutcastPage::State::Up ||
                contains(run.reply, "Server is currently down");
        case FoundKind::None:
            break;
    }
    co_return false;
}

}  // namespace

std::string_view foundKindName(FoundKind kind) {
    for (const auto& [k, name] : kFoundKinds) {
        if (k == kind) return name;
    }
    return {};
}

FoundKind foundKindFromName(std::string_view name) {
    for (const auto& [k, n] : kFoundKinds) {
        if (n == name) return k;
    }
    return FoundKind::None;
}

Task<FoundKind> findKind(ProbeRun& run) {
    std::vector<FoundKind> order = {FoundKind::Icecast2, FoundKind::Shoutcast2, FoundKind::Peer,
                                    FoundKind::Shoutcast};
    const FoundKind learned = run.learnedKind;
    if (learned != FoundKind::None) {
        std::erase(order, learned);
        order.insert(order.begin(), learned);
    }
    const Deadline deadline = run.requestDeadline();
    for (FoundKind kind : order) {
        if (co_await answersAs(run, kind, deadline)) co_return kind;
        if (run.stopped() || deadlinePassed(deadline)) break;
    }
    co_return FoundKind::None;
}

}  // namespace zarnik
