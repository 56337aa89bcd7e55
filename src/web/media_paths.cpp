/*
 * Parses request text for the media directory without touching the file system. mediaRelativePath,
 * typedPlaylistTarget and staysInside turn a request path into the relative path openMediaTarget
 * takes. parseByteRange reads one Range header, and planRange clips it to a file's size, giving
 * the start and length the reply sends.
 */
#include "web/media_paths.h"

#include <limits>

#include "model/text.h"

namespace zarnik {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Decimal digits only; a number too large for 64 bits saturates (it lies past any file's end).
std::optional<std::uint64_t> parseCount(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying: v * 10 + d overflows exactly when v > (max - d) / 10, so the
        // value clamps to max instead of wrapping.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return v;
}

}  // namespace

std::optional<std::string> mediaRelativePath(std::string_view path) {
    constexpr std::string_view kPrefix = "/media";
    // substr clamps to the path's length, so a path shorter than "/media" simply fails the
    // comparison.
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = path.substr(kPrefix.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return std::string(rest);
}

std::string typedPlaylistTarget(std::string_view relative, std::string_view query) {
    constexpr std::string_view kPls = ".pls";
    if (relative.size() < kPls.size() ||
        !startsWithNoCase(relative.substr(relative.size() - kPls.size()), kPls))
        return std::string(relative);
    // The "type" parameter, at the start of the query or after a "&".
    std::size_t at = 0;
    for (;;) {
        at = query.find("type=", at);
        if (at == std::string_view::npos) return std::string(relative);
        // A "type=" inside another parameter, as in "subtype=mp3", is skipped by searching again
        // one byte further on.
        if (at == 0 || query[at - 1] == '&') break;
        ++at;
    }
    std::string_view value = query.substr(at + 5);
    value = value.substr(0, value.find('&'));
    // A slash would let the value reach into another folder, and a NUL would cut the name short
    // for the system calls, so such values keep the path unchanged.
    if (value.empty() || value.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::string(relative);
    std::string target(relative.substr(0, relative.size() - kPls.size()));
    target += '.';
    target += value;
    return target;
}

bool staysInside(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return false;
    std::size_t p = 0;
    // Walks each segment between slashes, including an empty last one: "/a/../b" fails at "..",
    // while "/a..b" and "/.../" pass.
    while (p <= relative.size()) {
        std::size_t e = relative.find('/', p);
        if (e == std::string_view::npos) e = relative.size();
        if (relative.substr(p, e - p) == "..") return false;
        p = e + 1;
    }
    return true;
}

bool isBrowserAgent(std::string_view userAgent) {
    static constexpr std::string_view kWords[] = {"Mozilla",     "Opera", "Lynx", "StreamRipper",
                                                  "libwww-perl", "curl",  "PHP"};
    for (const std::string_view w : kWords) {
        if (userAgent.find(w) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<ByteRange> parseByteRange(std::string_view raw) {
    // Header lines only: the request line never names a range.
    std::size_t p = raw.find('\n');
    while (p != std::string_view::npos && p + 1 < raw.size()) {
        const std::size_t start = p + 1;
        std::size_t end = raw.find('\n', start);
        std::string_view line =
            raw.substr(start, end == std::string_view::npos ? raw.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        p = end;
        if (!startsWithNoCase(line, "Range:")) continue;
        std::string_view value = trim(line.substr(6));
        if (!startsWithNoCase(value, "bytes=")) return std::nullopt;
        value = trim(value.substr(6));
        const std::size_t dash = value.find('-');
        if (dash == std::string_view::npos || value.find(',') != std::string_view::npos)
            return std::nullopt;
        const std::string_view a = trim(value.substr(0, dash));
        const std::string_view b = trim(value.substr(dash + 1));
        ByteRange r;
        if (a.empty()) {
            // For "-500", first stays absent and last holds 500, which is the count of trailing
            // bytes rather than an offset.
            r.last = parseCount(b);  // "-N": the last N bytes
            if (!r.last) return std::nullopt;
            return r;
        }
        r.first = parseCount(a);
        if (!r.first) return std::nullopt;
        if (!b.empty()) {
            r.last = parseCount(b);
            // "100-99" is refused, while "100-100" asks for one byte.
            if (!r.last || *r.last < *r.first) return std::nullopt;
        }
        return r;
    }
    return std::nullopt;
}

RangePlan planRange(const std::optional<ByteRange>& range, std::uint64_t size) {
    RangePlan plan;
    if (!range) {
        plan.length = size;
        return plan;
    }
    if (!range->first) {
        const std::uint64_t want = *range->last;
        if (want == 0 || size == 0) {
            plan.kind = RangePlan::Kind::Unsatisfiable;
            return plan;
        }
        plan.kind = RangePlan::Kind::Partial;
        // A suffix longer than the file takes the whole file: "-500" of a 300-byte file gives
        // start 0 and length 300.
        plan.length = want < size ? want : size;
        plan.start = size - plan.length;
        return plan;
    }
    // A start at or past the end cannot be served, and this covers every range on an empty file.
    if (*range->first >= size) {
        plan.kind = RangePlan::Kind::Unsatisfiable;
        return plan;
    }
    // An end past the file, or no end, is clipped to the last byte: "100-" of 300 bytes gives
    // start 100 and length 200.
    const std::uint64_t last = range->last && *range->last < size ? *range->last : size - 1;
    plan.kind = RangePlan::Kind::Partial;
    plan.start = *range->first;
    plan.length = last - plan.start + 1;
    return plan;
}

std::string singleLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass unchanged, so UTF-8 text is kept; only ASCII controls and DEL
        // are blanked.
        if (b < 0x20 || b == 0x7f) c = ' ';
    }
    return out;
}

}  // namespace zarnik
