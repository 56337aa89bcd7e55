#include "probe/icecast_json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/text.h"

namespace zarnik {

namespace {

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

}  // namespace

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
        // The repair keeps a bare number as the text the server wrote: a figure is read once,
        // from that text.
        s.listeners = Figure::read(text(source, "listeners"));
        s.peak = Figure::read(text(source, "listener_peak"));
        s.bitrate = Figure::read(text(source, "bitrate"));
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

}  // namespace zarnik
