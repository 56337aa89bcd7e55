#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

// A figure as a server reported it, or as this program worked it out. Unknown (nothing given) is
// apart from 0. A server's text that is not the plain decimal of its number ("0012", "12 ",
// "n/a", "Quality 5", a count past what 64 bits hold) is kept, so that every face shows it as
// sent; only such odd texts allocate.
class Figure {
  public:
    Figure() = default;
    Figure(const Figure& other);
    Figure& operator=(const Figure& other);
    Figure(Figure&&) noexcept = default;
    Figure& operator=(Figure&&) noexcept = default;
    ~Figure() = default;

    // A number this program worked out.
    static Figure of(std::int64_t v);
    // A server's text: the one point where an incoming figure is parsed. Nothing is unknown.
    static Figure read(std::string_view text);

    bool known() const { return state_ != kUnknown; }
    // The leading decimal number (saturated); nothing when unknown or without a leading digit.
    std::optional<std::int64_t> number() const;
    // What sums add and rules compare: the number, or 0.
    std::int64_t value() const { return value_; }
    // True when the text is exactly the decimal of value(): no leading zero, sign or blank.
    bool plain() const { return state_ == kPlain; }
    // The bytes read, or the decimal of a worked-out number; empty when unknown.
    std::string text() const;
    void appendText(std::string& out) const;
    void clear() { *this = Figure{}; }

    bool operator==(const Figure& other) const;

  private:
    enum State : std::uint8_t { kUnknown, kPlain, kOddNumber, kOddText };

    std::int64_t value_ = 0;
    State state_ = kUnknown;
    std::unique_ptr<const std::string> odd_;  // the text as sent; null unless odd
};

}  // namespace zarnik
