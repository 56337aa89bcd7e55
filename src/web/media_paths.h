#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

// The pure parts of the media directory: which file or folder a request names, who asks, and
// which bytes it wants. No file system here.

// The path below "/media": "/media/rock/a.mp3" gives "/rock/a.mp3", "/media" gives "". Nothing
// when the path does not start with the "/media" segment ("/mediafiles", "/x/media/").
std::optional<std::string> mediaRelativePath(std::string_view path);

// A request for "Song.pls?type=MP3" names the file "Song.MP3": the ".pls" ending of `relative`
// gives way to the "type" value of the query. Unchanged without a usable "type" value.
std::string typedPlaylistTarget(std::string_view relative, std::string_view query);

// True when the relative path stays inside the media folder by its text alone: no ".." segment,
// no NUL byte. (Symbolic links are checked against the file system.)
bool staysInside(std::string_view relative);

// True for a browser or script ("Mozilla", "curl", ...), which gets a page instead of the audio.
bool isBrowserAgent(std::string_view userAgent);

// A single byte range asked for with "Range: bytes=...": "N-", "N-M" or "-N".
struct ByteRange {
    std::optional<std::uint64_t> first;  // absent for a suffix range "-N"
    std::optional<std::uint64_t> last;   // absent for an open range "N-"; the length for "-N"
};
// The range of the request's "Range:" header; nothing without one, or for a form this server
// does not take (several ranges, other units, a range that ends before it starts), which is
// then answered with the whole file.
std::optional<ByteRange> parseByteRange(std::string_view rawRequest);

// Where a range lands in a file of `size` bytes.
struct RangePlan {
    enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
RangePlan planRange(const std::optional<ByteRange>& range, std::uint64_t size);

// A name or host made safe for one header or playlist line: control characters become blanks.
std::string singleLine(std::string_view text);

}  // namespace zarnik
