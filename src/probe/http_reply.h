#pragma once

// Replies of stream servers and of the proxies in front of them, read as HTTP frames them: the
// head up to its empty line, then a body that ends where its Content-Length says, at the end of
// its chunked coding, or when the peer closes. Whoever keeps the connection open after a complete
// reply costs the reader nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik {

// Frames the reply that the caller collects in `raw` (kept outside, so that a probe waiting for
// its reply holds one buffer and a few numbers, whoever many probes wait).
class HttpReply {
  public:
    explicit HttpReply(std::string& raw) : raw_(raw) {}
    HttpReply(const HttpReply&) = delete;
    HttpReply& operator=(const HttpReply&) = delete;

    // Appends received bytes (the caller decides how much it reads at all).
    void append(std::string_view bytes);
    // The head has ended and so has the body by its framing. A body without framing ends only
    // when the peer closes, so this stays false for it.
    bool complete() const { return complete_; }
    bool headComplete() const { return headEnd_ != kNone; }
    // Leaves in the buffer the head as received and the body without its transfer coding (a
    // chunked body as far as it came, a body beyond its Content-Length cut).
    void decode();

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    void readHead();
    void walkChunks();

    std::string& raw_;
    std::uint32_t headEnd_ = kNone;  // just past the head's empty line
    std::uint32_t length_ = 0;
    std::uint32_t walk_ = 0;  // chunked: where the next chunk-size line starts in raw_
    enum class Framing : std::uint8_t { Close, Length, Chunked } framing_ = Framing::Close;
    bool complete_ = false;
};

// The value of the header `name` (matched in any case) in the head of `reply`: the first such
// line, from after its colon (blanks there skipped when `skipBlanks`) to the end of the line.
// Empty when there is none.
std::string headerValue(std::string_view reply, std::string_view name, bool skipBlanks = true);

// The status of an HTTP reply: "HTTP/1.0 200 OK" or "HTTP/1.1 200" give 200. 0 when the first line
// is not an HTTP status line.
int httpStatusCode(std::string_view reply);

// The status line's code and reason, fit for a status cell ("502 Bad Gateway"): at most 64 bytes,
// control characters dropped. Empty when the reply has no HTTP status line.
std::string httpStatusText(std::string_view reply);

}  // namespace zarnik
