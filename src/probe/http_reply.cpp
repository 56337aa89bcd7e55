/*
 * Frames an HTTP reply incrementally as bytes arrive in a buffer the caller owns, then strips its
 * transfer coding. append grows the buffer and lets readHead pick the framing once the blank line
 * arrives: chunked wins over Content-Length. A reply without an HTTP status line keeps Close
 * framing and never completes. walkChunks moves walk_ past each whole chunk, so every append
 * resumes where the last one stopped. decode runs after reading ends and rewrites the buffer as
 * head plus plain body, and the free functions read the status line and headers from the head.
 */
#include "probe/http_reply.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace zarnik {

namespace {

char lower(char c) {
    // Only ASCII letters are folded. Other bytes are compared as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view headOf(std::string_view reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    // The head keeps the CRLF of its last header line, so every header line ends in CRLF. Without
    // a blank line the whole reply counts as head.
    return end == std::string_view::npos ? reply : reply.substr(0, end + 2);
}

// A chunk-size line's number (extensions after ';' ignored); nothing when it is not one.
std::optional<std::size_t> chunkSize(std::string_view line) {
    std::size_t size = 0;
    std::size_t digits = 0;
    for (char c : line) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // The scan stops at the first byte that is not hex: "1a;ext" gives 26, while " 1a" gives
        // nothing.
        if (v < 0) break;
        // Twelve hex digits give at most 16^12 − 1, well within 64-bit arithmetic.
        if (++digits > 12) return std::nullopt;  // no reply this reader takes is that large
        size = size * 16 + static_cast<std::size_t>(v);
    }
    if (digits == 0) return std::nullopt;
    return size;
}

}  // namespace

void HttpReply::append(std::string_view bytes) {
    raw_.append(bytes);
    if (!headComplete()) readHead();
    // Once the reply is complete, later appends only grow the buffer.
    if (!headComplete() || complete_) return;
    // With headEnd_ 100 and length_ 50, the reply is complete once raw_ holds 150 bytes.
    if (framing_ == Framing::Length) complete_ = raw_.size() - headEnd_ >= length_;
    if (framing_ == Framing::Chunked) walkChunks();
}

void HttpReply::readHead() {
    const std::size_t end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    // Offsets are kept in 32 bits, and kNone marks no head. A head ending at or past kNone is
    // never taken as complete.
    if (end + 4 >= kNone) return;
    headEnd_ = static_cast<std::uint32_t>(end + 4);
    // Only an HTTP reply has framing; an "ICY 200 OK" stream ends when the peer closes.
    if (httpStatusCode(raw_) == 0) return;
    const std::string coding = headerValue(raw_, "Transfer-Encoding");
    // Only the first seven letters are compared, so "Chunked" and "chunked, x" both select chunked
    // framing.
    if (sameLetters(coding.substr(0, 7), "chunked")) {
        framing_ = Framing::Chunked;
        walk_ = headEnd_;
        return;
    }
    const std::string length = headerValue(raw_, "Content-Length");
    // Allowing only digits, and at most 12 of them, keeps stoull from throwing or overflowing. A
    // missing or malformed length leaves Close framing.
    if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
        length.size() <= 12) {
        framing_ = Framing::Length;
        length_ =
            static_cast<std::uint32_t>(std::min<unsigned long long>(std::stoull(length), kNone));
    }
}

void HttpReply::walkChunks() {
    for (;;) {
        const std::size_t eol = raw_.find("\r\n", walk_);
        if (eol == std::string::npos) return;
        const std::optional<std::size_t> size =
            chunkSize(std::string_view(raw_).substr(walk_, eol - walk_));
        if (!size || *size == 0) {
            // The last chunk, or a coding this reader cannot follow: nothing more will be of use.
            complete_ = true;
            return;
        }
        // A line "1a\r\n" at walk_ 0 has eol 2, so next = 2 + 2 + 26 + 2 = 32. The chunk counts
        // only once its trailing CRLF has arrived.
        const std::size_t next = eol + 2 + *size + 2;
        // The chunk has not fully arrived. The next append resumes at the same size line.
        if (raw_.size() < next) return;
        walk_ = static_cast<std::uint32_t>(next);
    }
}

void HttpReply::decode() {
    if (!headComplete() || framing_ == Framing::Close) return;
    if (framing_ == Framing::Length) {
        // Extra bytes beyond the length are cut. A shorter body stays as it is.
        if (raw_.size() - headEnd_ > length_) raw_.resize(headEnd_ + length_);
        return;
    }
    std::string out = raw_.substr(0, headEnd_);
    for (std::size_t at = headEnd_;;) {
        const std::size_t eol = raw_.find("\r\n", at);
        if (eol == std::string::npos) break;
        const std::optional<std::size_t> size =
            chunkSize(std::string_view(raw_).substr(at, eol - at));
        // Decoding stops at the last chunk or at a size line it cannot read, so trailers are
        // dropped.
        if (!size || *size == 0) break;
        out.append(raw_, eol + 2, *size);  // a chunk cut short gives what came of it
        at = eol + 2 + *size + 2;
        if (at >= raw_.size()) break;
    }
    raw_ = std::move(out);
    // Close framing makes a second decode do nothing.
    framing_ = Framing::Close;  // decoded once
}

std::string headerValue(std::string_view reply, std::string_view name, bool skipBlanks) {
    const std::string_view head = headOf(reply);
    // The search starts at the status line's CRLF, and each turn skips 2 bytes to reach the next
    // line.
    std::size_t line = head.find("\r\n");  // the status line is no header
    while (line != std::string_view::npos) {
        line += 2;
        const std::size_t eol = head.find("\r\n", line);
        if (eol == std::string_view::npos) break;
        const std::string_view h = head.substr(line, eol - line);
        // The colon must follow the name directly, so "Content-Length :" does not match.
        if (h.size() > name.size() && h[name.size()] == ':' &&
            sameLetters(h.substr(0, name.size()), name)) {
            std::string_view value = h.substr(name.size() + 1);
            while (skipBlanks && !value.empty() &&
                   (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
        line = eol;
    }
    return {};
}

int httpStatusCode(std::string_view reply) {
    if (reply.substr(0, 9) != "HTTP/1.0 " && reply.substr(0, 9) != "HTTP/1.1 ") return 0;
    if (reply.size() < 12) return 0;
    int code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return 0;
        code = code * 10 + (reply[i] - '0');
    }
    // The fourth byte after the version must be a blank or CR, or the reply must end there, so
    // "HTTP/1.1 2000" gives 0.
    if (reply.size() > 12 && reply[12] != ' ' && reply[12] != '\r') return 0;
    return code;
}

std::string httpStatusText(std::string_view reply) {
    if (httpStatusCode(reply) == 0) return {};
    // The text runs from the code to the end of the first line: "HTTP/1.1 502 Bad Gateway\r\n"
    // gives "502 Bad Gateway". Without a CRLF, it runs to the end of the reply.
    const std::string_view line = reply.substr(9, reply.find("\r\n") - 9);
    std::string out;
    for (char c : line) {
        if (out.size() == 64) break;
        // Control bytes and DEL are dropped, while bytes from 0x80 up are kept.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace zarnik
