/*
 * Converts text between URL escapes and plain bytes, and escapes text for HTML pages.
 */
#include "web/codecs.h"
#include "model/text.h"

namespace zarnik {

namespace {

// The value of one hex digit in either case, or -1, which urlDecode takes as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string urlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A broken or cut-off escape ends the text.
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) break;
            // Example: "%2F" gives 0x2F, "/". A decoded "+" from "%2B" stays a plus, because it is
            // added here and never read again as a blank.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string urlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            c == '.' || c == '/' || c == '_') {
            out += c;
        } else {
            out += '%';
            // High four bits, then low: a blank, 0x20, becomes "%20" and never "+", so urlDecode
            // gives back the same bytes.
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
    // Quote and apostrophe are escaped too, so the text may also stand inside an attribute value
    // quoted either way.
    appendMarkupEscaped(out, text, {.quote = true, .apostrophe = "&#39;"});
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendHtmlEscaped(out, text);
    return out;
}

}  // namespace zarnik
