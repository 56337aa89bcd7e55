#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

// Text after the skip-th occurrence of `start`, cut before the next `end` (whole rest when `end`
// is empty, nothing when `end` does not occur). The system's one parser of tagged text.
std::string extractBetween(std::string_view text, std::string_view start, std::string_view end,
                           int skip);

// The number an incoming text starts with, read by its leading decimal digits; text without a
// leading digit is 0. Saturates instead of overflowing. For what a peer sends (ports, counts,
// hints); a figure once read is kept as a Figure, never parsed again.
std::int64_t decimalPrefix(std::string_view text);

// `text` without the leading and trailing characters found in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");
// ASCII letters in lower case, every other byte as it is.
std::string lowerAscii(std::string_view text);
bool contains(std::string_view text, std::string_view part);
// The length of the well-formed UTF-8 sequence at `at` (1 for an ASCII byte; no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8Sequence(std::string_view text, std::size_t at);
// Servers send single-byte texts in whatever code page they use. Valid UTF-8 passes through;
// any other byte is taken as ISO-8859-1, so the result is always valid UTF-8.
std::string utf8Text(std::string_view bytes);
// Every occurrence of `from` replaced, left to right; a replacement is not searched again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// Standard Base64 with padding; nothing for an empty input or one holding a byte >= 0x80.
std::optional<std::string> base64(std::string_view text);
// Standard Base64 with padding of any bytes; for the wire, where nothing needs refusing.
std::string base64Bytes(std::string_view bytes);
// Strict decoder; nothing for bad length, bad padding, bad characters or a decoded byte >= 0x80.
std::optional<std::string> base64Decode(std::string_view text);
// A value of an application/x-www-form-urlencoded form or query: letters, digits and "*-._" as
// they are, a blank as "+", every other byte as "%XX". Form parsers (PHP's among them) give back
// exactly the bytes that went in.
std::string formEncode(std::string_view text);
// Each byte as two upper-case hex digits.
std::string hexText(std::string_view text);
// Decodes numeric character references ("&#38;"); named references stay as they are.
std::string decodeCharRefs(std::string_view text);

// Control characters (below 0x20, and 0x7F) as blanks: remote text written into one line of a
// log or onto the operator's terminal can then neither start a line nor send escape sequences.
std::string blankControls(std::string_view text);

// Markup escaping: "&", "<" and ">" always become references; the rest only as a writer asks,
// since each document format (and each peer that reads it) expects its own set.
struct MarkupEscapes {
    bool quote = false;               // '"' as "&quot;"
    std::string_view apostrophe{};    // "'" as this reference; kept when empty
    bool percent = false;             // "%" as "&#37;"
    bool lineBreaksAsBlanks = false;  // CR and LF as a blank, to keep an element on one line
};
void appendMarkupEscaped(std::string& out, std::string_view text, const MarkupEscapes& escapes);
std::string markupEscaped(std::string_view text, const MarkupEscapes& escapes);

// "&", ">", "<", "'", "\"" and "%" as XML references.
std::string xmlEscape(std::string_view text);

}  // namespace zarnik
