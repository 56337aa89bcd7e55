/*
 * Turns config text and command-line word lists into ServerSpec entries. parseConfig cuts the text
 * into lines, skips blank and '#' lines, has splitLine break each remaining line into words and
 * passes them to parseWords. parseWords looks the kind up in kKinds, starts from defaultsFor that
 * kind, applies each key=value, then appends count copies with {i} and {n} expanded. kindFromName
 * and kindName map between kinds and their config names through the same table. Parsing stops at
 * the first error, but servers from earlier lines stay appended to out.
 */
#include "config.h"

#include <charconv>
#include <cstdlib>

namespace streamsim {
namespace {

// One row of the kind table; name is the word that a config line or --kind value must match
// exactly.
struct KindName {
    Kind kind;
    std::string_view name;
};

// kindFromName and kindName both search this table linearly and return the first match, so each
// kind and each name should appear only once.
constexpr KindName kKinds[] = {
    {Kind::Shoutcast, "shoutcast"},
    {Kind::ShoutcastNoSource, "shoutcast-nosource"},
    {Kind::Shoutcast2, "shoutcast2"},
    {Kind::Steamcast, "steamcast"},
    {Kind::Icecast1, "icecast1"},
    {Kind::Icecast2, "icecast2"},
    {Kind::Nanocaster, "nanocaster"},
    {Kind::Live365, "live365"},
    {Kind::Zarnik, "zarnik"},
    {Kind::Other, "other"},
    {Kind::Redirect, "redirect"},
    {Kind::Silent, "silent"},
    {Kind::Slow, "slow"},
    {Kind::Close, "close"},
    {Kind::Reset, "reset"},
    {Kind::Http11, "http11"},
    {Kind::Dnas2, "dnas2"},
    {Kind::Icecast25, "icecast25"},
    {Kind::IcecastKh, "icecast-kh"},
    {Kind::Proxy, "proxy"},
};

// Upper bound both for one line's count and for the total number of servers in out, checked in
// parseWords.
constexpr long kMaxCount = 60000;

// Starting values for a line before its keys apply. Every kind gets the shared figures, and the
// switch adds per-kind credentials, HTTP version, Server header, delay or redirect target. Keys
// given on the line overwrite any of these.
ServerSpec defaultsFor(Kind kind) {
    ServerSpec s;
    s.kind = kind;
    s.listeners = "12";
    s.max = "100";
    s.bitrate = "128";
    s.name = "Streamsim Radio";
    s.artist = "The Simulators";
    s.title = "Loopback Blues";
    s.onair = "ON";
    s.version = "SHOUTcast Distributed Network Audio Server/Linux v1.9.8";
    switch (kind) {
        case Kind::Zarnik:
            s.user = "admin";
            s.password = "admin";
            break;
        case Kind::Icecast2:
        case Kind::Icecast25:
            s.user = "admin";
            s.password = "hackme";
            break;
        case Kind::IcecastKh:
            s.user = "admin";
            s.password = "hackme";
            s.http = "1.1";
            break;
        case Kind::Proxy:
            s.server = "nginx/1.22.1";
            s.http = "1.1";
            break;
        case Kind::Slow:
            s.delaySeconds = 2;
            break;
        case Kind::Http11:
            s.http = "1.1";
            break;
        case Kind::Dnas2:
            s.version = "SHOUTcast DNAS/posix(linux x64) v2.6.1.777";
            s.source = "1";
            break;
        case Kind::Redirect:
            s.target = "self";
            break;
        default:
            break;
    }
    return s;
}

// Replaces occurrences left to right. The search resumes after the inserted text, so a replacement
// that itself contains from is not expanded again. Example: "{i}-{i}" with "{i}" replaced by "3"
// gives "3-3".
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

// Splits on '|' and drops empty pieces: "a||b|" gives {"a","b"} and "" gives an empty list, which
// figuresAt treats as no custom rotation.
std::vector<std::string> splitSongs(const std::string& text) {
    std::vector<std::string> songs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        if (bar > start) songs.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return songs;
}

// Splits one config line into words; double quotes group, backslash escapes inside quotes.
std::optional<std::string> splitLine(std::string_view line, std::vector<std::string>& words) {
    // word collects the current word, and inWord records that one has started, so "" yields an
    // empty word rather than nothing. Bare text and quoted parts with no space between them join
    // into one word: a"b c" gives "ab c".
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            inWord = true;
            // Consumes characters up to the closing quote, and returns the error if the line ends
            // first. A backslash as the last character of the line is kept as itself, and the loop
            // then reaches the unterminated case.
            for (++i;; ++i) {
                if (i >= line.size()) return "unterminated quote";
                char q = line[i];
                if (q == '"') break;
                if (q == '\\' && i + 1 < line.size()) {
                    char e = line[++i];
                    switch (e) {
                        case 't':
                            word += '\t';
                            break;
                        case 'r':
                            word += '\r';
                            break;
                        case 'n':
                            word += '\n';
                            break;
                        default:
                            word += e;
                            break;
                    }
                } else {
                    word += q;
                }
            }
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Flushes the last word, since a line need not end in whitespace.
    if (inWord) words.push_back(std::move(word));
    return std::nullopt;
}

// Accepts only a whole decimal integer. from_chars rejects a leading '+' or blank, the end check
// rejects trailing text such as "3x", and overflow sets an error code that fails the parse.
bool parseNumber(const std::string& text, long& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

// strtod must consume the whole text. The range check also rejects NaN, which compares false with
// 0. "1.5" passes; "-1" and "86400" fail.
bool parseSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && value >= 0 && value < 86400;
}

}  // namespace

// Matching is exact and case-sensitive; unknown names give nullopt.
std::optional<Kind> kindFromName(std::string_view name) {
    for (const auto& k : kKinds) {
        if (k.name == name) return k.kind;
    }
    return std::nullopt;
}

// "?" is returned only for a kind that has no row in kKinds.
std::string_view kindName(Kind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

// Example: artist "A" with an empty title gives "A"; with both set it gives "A - T".
std::string ServerSpec::songText() const {
    if (!song.empty()) return song;
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    return artist + title;
}

// line is only copied into errors, with 0 marking the command line. An empty word list adds
// nothing. On any error nothing from this line is appended.
std::optional<ParseError> parseWords(const std::vector<std::string>& words, int line,
                                     std::vector<ServerSpec>& out) {
    if (words.empty()) return std::nullopt;
    // The first word is the kind; every later word must be key=value with a non-empty key.
    auto kind = kindFromName(words[0]);
    if (!kind) return ParseError{line, "unknown server kind \"" + words[0] + "\""};
    ServerSpec spec = defaultsFor(*kind);
    long count = 1;
    for (size_t w = 1; w < words.size(); ++w) {
        const std::string& word = words[w];
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            return ParseError{line, "expected key=value, got \"" + word + "\""};
        }
        std::string key = word.substr(0, eq);
        // Everything after the first '=' is the value, so "name=a=b" sets name to "a=b". An empty
        // value is allowed.
        std::string value = word.substr(eq + 1);
        if (key == "listeners") {
            spec.listeners = value;
        } else if (key == "max") {
            spec.max = value;
        } else if (key == "bitrate") {
            spec.bitrate = value;
        } else if (key == "name") {
            spec.name = value;
        } else if (key == "song") {
            spec.song = value;
        } else if (key == "artist") {
            spec.artist = value;
        } else if (key == "title") {
            spec.title = value;
        } else if (key == "path" || key == "mount") {
            // Only one leading slash is removed, so "//x" keeps "/x".
            if (!value.empty() && value[0] == '/') value.erase(0, 1);
            spec.path = value;
        } else if (key == "user") {
            spec.user = value;
        } else if (key == "password") {
            spec.password = value;
        } else if (key == "target") {
            spec.target = value;
        } else if (key == "location") {
            spec.location = value;
        } else if (key == "server") {
            spec.server = value;
        } else if (key == "version") {
            spec.version = value;
        } else if (key == "onair") {
            spec.onair = value;
        } else if (key == "source") {
            spec.source = value;
        } else if (key == "vhost") {
            spec.vhost = value;
        } else if (key == "preamble") {
            spec.preamble = value;
        } else if (key == "songs") {
            // A later songs key on the same line replaces the earlier list rather than adding to
            // it.
            spec.songs = splitSongs(value);
        } else if (key == "http") {
            if (value != "1.0" && value != "1.1") {
                return ParseError{line, "http must be 1.0 or 1.1"};
            }
            spec.http = value;
        } else if (key == "chunked" || key == "lower" || key == "hold" || key == "public" ||
                   key == "hidden" || key == "passserver") {
            // The six switches take only "0" or "1". One branch validates them all, then sets the
            // field whose key matched.
            if (value != "0" && value != "1") return ParseError{line, key + " must be 0 or 1"};
            const bool on = value == "1";
            if (key == "chunked") spec.chunked = on;
            if (key == "lower") spec.lowerHeaders = on;
            if (key == "hold") spec.hold = on;
            if (key == "public") spec.publicStatus = on;
            if (key == "hidden") spec.hidden = on;
            if (key == "passserver") spec.passServer = on;
        } else if (key == "backend") {
            spec.backend = value;
        } else if (key == "delay") {
            // On failure delaySeconds may already hold the parsed value, but the error discards
            // the whole spec.
            if (!parseSeconds(value, spec.delaySeconds)) {
                return ParseError{line,
                                  "delay must be seconds (0 to 86399), got \"" + value + "\""};
            }
        } else if (key == "count") {
            // count may appear several times on a line; the last valid one is used.
            if (!parseNumber(value, count) || count < 1 || count > kMaxCount) {
                return ParseError{line, "count must be 1 to " + std::to_string(kMaxCount)};
            }
        } else {
            return ParseError{line, "unknown key \"" + key + "\""};
        }
    }
    // Checked before any copy is pushed, so a line that would overflow the run adds nothing.
    // Example: with 59999 servers already in out, count=2 fails.
    if (out.size() + static_cast<size_t>(count) > static_cast<size_t>(kMaxCount)) {
        return ParseError{line, "more than " + std::to_string(kMaxCount) + " servers"};
    }
    // Each copy gets {i} as its repeat number and {n} as its position in out, read before the
    // push. Example: with 2 servers in out and count=3, the copies get {i} 0, 1, 2 and {n} 2, 3,
    // 4.
    for (long i = 0; i < count; ++i) {
        ServerSpec copy = spec;
        const std::string repeat = std::to_string(i);
        const std::string index = std::to_string(out.size());
        // Only these fields are expanded. version, onair, source, vhost, backend, http and songs
        // keep any braces literally.
        for (std::string* field :
             {&copy.listeners, &copy.max, &copy.bitrate, &copy.name, &copy.song, &copy.artist,
              &copy.title, &copy.path, &copy.user, &copy.password, &copy.target, &copy.location,
              &copy.server, &copy.preamble}) {
            replaceAll(*field, "{i}", repeat);
            replaceAll(*field, "{n}", index);
        }
        out.push_back(std::move(copy));
    }
    return std::nullopt;
}

// Skipped lines still advance lineNo, so error numbers point at the right line of the file. A
// final line without a newline is still read.
std::optional<ParseError> parseConfig(std::string_view text, std::vector<ServerSpec>& out) {
    int lineNo = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        ++lineNo;
        size_t first = line.find_first_not_of(" \t\r");
        // '#' starts a comment only as the first non-blank character of a line; anywhere else it
        // is part of a word.
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::vector<std::string> words;
        if (auto err = splitLine(line, words)) return ParseError{lineNo, *err};
        if (auto err = parseWords(words, lineNo, out)) return err;
    }
    return std::nullopt;
}

}  // namespace streamsim
