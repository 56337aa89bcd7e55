/*
 * Reads JSON by recursive descent over one string: parse makes a Reader whose pos_ cursor walks
 * the text, value looks at the next character and hands over to object, array, string, a literal
 * or a number, and the containers call value again for each member or item with the depth one
 * higher. Each step skips its own leading blanks and moves pos_ past what it took, and any failing
 * step fails the whole parse.
 */
#pragma once

// A small JSON reader for what the command line prints: objects, arrays, strings (with \uXXXX
// escapes as UTF-8), numbers, true, false and null. Enough to check `--json` output by field.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarnik::json {

// Only the fields that match kind carry meaning; the others keep their defaults.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // Member `key` of an object, or nullptr.
    const Value* get(const std::string& key) const {
        auto it = members.find(key);
        // Any kind other than Object gives nullptr, even when the key is found.
        return kind == Kind::Object && it != members.end() ? &it->second : nullptr;
    }
};

class Reader {
  public:
    // The value that is the whole of `text`, or nothing when it is not valid JSON.
    static std::optional<Value> parse(const std::string& text) {
        Reader r(text);
        Value v;
        // Depth starts at 0, and value gives up beyond 64 nested levels, so deeply nested input
        // fails instead of recursing without bound.
        if (!r.value(v, 0)) return std::nullopt;
        r.blanks();
        // Text left after the value, as in "1 2" or "{}x", fails the parse; only trailing blanks
        // may follow.
        if (r.pos_ != text.size()) return std::nullopt;
        return v;
    }

  private:
    explicit Reader(const std::string& t) : t_(t) {}

    void blanks() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // compare clips at the end of the text, so a cut-off "tru" at the end simply fails to match.
    bool literal(const char* word) {
        std::string w(word);
        if (t_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    bool value(Value& v, int depth) {
        if (depth > 64) return false;
        blanks();
        if (pos_ >= t_.size()) return false;
        char c = t_[pos_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = Value::Kind::String;
            return string(v.text);
        }
        if (literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (literal("false")) {
            v.kind = Value::Kind::Bool;
            return true;
        }
        // null sets nothing, because a fresh Value is already Null.
        if (literal("null")) return true;
        // Anything else goes to strtod, which stops at the NUL that c_str ends with; if it reads
        // nothing, the value is invalid.
        const char* start = t_.c_str() + pos_;
        char* end = nullptr;
        v.number = std::strtod(start, &end);
        if (end == start) return false;
        v.kind = Value::Kind::Number;
        pos_ += size_t(end - start);
        return true;
    }
    bool object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        ++pos_;
        blanks();
        // An empty object is only "{}", with blanks allowed inside; after a comma a quoted key
        // must follow, so a trailing comma fails.
        if (pos_ < t_.size() && t_[pos_] == '}') return ++pos_, true;
        for (;;) {
            blanks();
            std::string key;
            if (pos_ >= t_.size() || t_[pos_] != '"' || !string(key)) return false;
            blanks();
            if (pos_ >= t_.size() || t_[pos_++] != ':') return false;
            if (!value(v.members[key], depth + 1)) return false;
            blanks();
            if (pos_ >= t_.size()) return false;
            char c = t_[pos_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
    bool array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        ++pos_;
        blanks();
        // "[]" is empty, while "[1,]" fails because value cannot read "]".
        if (pos_ < t_.size() && t_[pos_] == ']') return ++pos_, true;
        for (;;) {
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            blanks();
            if (pos_ >= t_.size()) return false;
            char c = t_[pos_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }
    // Writes the code point as one to four bytes: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    // Takes exactly four hex digits of either case; pos_ moves past each digit it reads, even when
    // a later one fails.
    bool hex4(unsigned& cp) {
        if (pos_ + 4 > t_.size()) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char h = t_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= unsigned(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Called with pos_ on the opening quote; on success pos_ is just past the closing quote.
    // Unescaped bytes, non-ASCII included, are copied as they are.
    bool string(std::string& out) {
        ++pos_;  // opening quote
        while (pos_ < t_.size()) {
            char c = t_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= t_.size()) return false;
            char e = t_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && t_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        unsigned low = 0;
                        if (!hex4(low)) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        // Reaching the end of the text before a closing quote fails.
        return false;
    }

    // A reference, not a copy: the Reader must not outlive the text given to parse.
    const std::string& t_;
    size_t pos_ = 0;
};

}  // namespace zarnik::json
