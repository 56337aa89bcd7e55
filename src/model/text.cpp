/*
 * Text helpers for what peers send and what the station writes: reading numbers and tagged fields
 * out of incoming text, form, Base64 and hex encoding, character-reference decoding, and making
 * text fit for logs, markup and UTF-8 output. Each function stands alone, takes string views and
 * returns new strings without touching shared state. The Base64 encoder and decoder share one
 * alphabet, and utf8Text leans on utf8Sequence to decide, byte by byte, what passes through
 * unchanged.
 */
#include "model/text.h"

#include <cstddef>
#include <limits>

namespace zarnik {

std::int64_t decimalPrefix(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        // Checks before multiplying: value*10+digit exceeds kMax exactly when value >
        // (kMax-digit)/10, so the result saturates instead of wrapping; e.g. "12ab" gives 12, and
        // "" gives 0.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

std::string formEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reserves a quarter extra as a guess for escaped bytes, each of which takes three characters.
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, then low; e.g. '/' (0x2F) becomes "%2F".
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string extractBetween(std::string_view text, std::string_view start, std::string_view end,
                           int skip) {
    // Each skip moves the search just past the next occurrence; a missing one starts over at 0.
    std::size_t p = 0;
    for (int i = 0; i < skip; ++i) {
        std::size_t found = text.find(start, p);
        // Moving one past the match's first character, not past the whole match, lets a later
        // occurrence overlap; e.g. start "aa" in "aaa" with skip 1 is found at index 1.
        p = found == std::string_view::npos ? 0 : found + 1;
    }
    std::size_t at = text.find(start, p);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + start.size());
    if (end.empty()) return std::string(rest);
    std::size_t stop = rest.find(end);
    if (stop == std::string_view::npos) return {};
    return std::string(rest.substr(0, stop));
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> base64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text) {
        if (c >= 0x80) return std::nullopt;
    }
    return base64Bytes(text);
}

std::string base64Bytes(std::string_view text) {
    std::string out;
    // Every started group of three bytes yields four characters; e.g. 4 bytes reserve (6/3)*4 = 8.
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        // Packs three bytes into 24 bits and emits four 6-bit indexes, highest first.
        unsigned v = static_cast<unsigned char>(text[i]) << 16 |
                     static_cast<unsigned char>(text[i + 1]) << 8 |
                     static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t left = text.size() - i;
    if (left > 0) {
        // One leftover byte gives two characters and "==", two give three characters and "="; e.g.
        // "M" becomes "TQ==" and "Ma" becomes "TWE=".
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = text.find('=');
    if (pad != std::string_view::npos) {
        // Padding only in the last three places, and nothing but padding after it.
        if (pad + 3 < text.size()) return std::nullopt;
        if (text.find_first_not_of('=', pad) != std::string_view::npos) return std::nullopt;
    }
    std::string_view data = text.substr(0, pad == std::string_view::npos ? text.size() : pad);
    std::string out;
    out.reserve(data.size() / 4 * 3 + 2);
    unsigned bits = 0;
    int count = 0;
    for (char c : data) {
        int v = alphabetIndex(c);
        if (v < 0) return std::nullopt;
        // Keeps only the last 24 bits, which is more than the at most 13 pending bits need. Once 8
        // or more bits are held, the top 8 of them form a byte, and the rest wait for the next
        // character.
        bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            unsigned byte = (bits >> count) & 0xFF;
            // A decoded byte at or above 0x80 rejects the whole text, matching base64's refusal of
            // such input.
            if (byte >= 0x80) return std::nullopt;
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string hexText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string decodeCharRefs(std::string_view text) {
    // Each "&#digits;" becomes the one byte it names, decoded once (a decoded "&" never starts a
    // new reference). Codes that do not fit a byte, and 0, which would end the text for C-string
    // readers, become "?". Anything else, named references included, is copied unchanged.
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '#') {
            std::size_t j = i + 2;
            unsigned long code = 0;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
                // Stops growing the code once it passes 255, so a long run of digits cannot
                // overflow. The digits are still consumed, and the reference becomes "?".
                if (code <= 255) code = code * 10 + static_cast<unsigned long>(text[j] - '0');
                ++j;
            }
            // Needs at least one digit and a closing ';'; "&#;", or "&#65" at the end of the text,
            // is copied byte by byte.
            if (j > i + 2 && j < text.size() && text[j] == ';') {
                out += (code == 0 || code > 255) ? '?' : static_cast<char>(code);
                i = j + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string blankControls(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes at or above 0x80 are left alone, so multi-byte UTF-8 passes through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return out;
}

void appendMarkupEscaped(std::string& out, std::string_view text, const MarkupEscapes& escapes) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += escapes.quote ? std::string_view("&quot;") : std::string_view("\"");
                break;
            case '\'':
                if (escapes.apostrophe.empty()) {
                    out += c;
                } else {
                    out += escapes.apostrophe;
                }
                break;
            case '%':
                out += escapes.percent ? std::string_view("&#37;") : std::string_view("%");
                break;
            case '\r':
            case '\n':
                out += escapes.lineBreaksAsBlanks ? ' ' : c;
                break;
            default:
                out += c;
        }
    }
}

std::string markupEscaped(std::string_view text, const MarkupEscapes& escapes) {
    std::string out;
    out.reserve(text.size());
    appendMarkupEscaped(out, text, escapes);
    return out;
}

std::string xmlEscape(std::string_view text) {
    return markupEscaped(text, {.quote = true, .apostrophe = "&apos;", .percent = true});
}

std::string_view trim(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Both ends exist because some character is not a blank; e.g. "  ab " gives "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    // Resuming after the inserted text keeps a replacement from being matched again; e.g. "a" to
    // "aa" in "aa" yields "aaaa" and stops.
    for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
        text.replace(p, from.size(), to);
    return text;
}

std::size_t utf8Sequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t more = 0;
    // Narrowed for E0, ED, F0 and F4, so overlong forms, surrogates and code points above U+10FFFF
    // fail on the second byte.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // C0 and C1 could only start overlong two-byte forms, and F5 and above lie past U+10FFFF,
        // so these and lone continuation bytes give 0.
        return 0;
    }
    // Bytes i+1 through i+more must lie inside the text; a sequence cut off at the end gives 0.
    if (i + more >= s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k <= more; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return more + 1;
}

std::string utf8Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t n = utf8Sequence(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        // A byte that starts no valid sequence is read as ISO-8859-1 and written in its two-byte
        // UTF-8 form; e.g. 0xE9 becomes C3 A9.
        const auto c = static_cast<unsigned char>(bytes[i++]);
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace zarnik
