/*
 * Figure keeps a 64-bit value and a state: unknown, plain, odd with a leading digit, or odd text.
 * read() is the single parse point. Any non-empty text gets its leading number, and only texts
 * that plainDecimal rejects also keep their bytes on the heap. text() and appendText() hand back
 * those bytes or the decimal of a plain value, so an odd reading shows as it was sent.
 */
#include "model/reading.h"

#include "model/text.h"

namespace zarnik {

namespace {

// Digits only, no leading zero, and short enough that its number is exact in 64 bits.
bool plainDecimal(std::string_view text) {
    // Eighteen digits stay below 2^63, so std::to_string of the value gives back the text exactly;
    // a lone "0" is plain.
    if (text.empty() || text.size() > 18) return false;
    if (text[0] == '0' && text.size() > 1) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

Figure::Figure(const Figure& other) : value_(other.value_), state_(other.state_) {
    if (other.odd_) odd_ = std::make_unique<const std::string>(*other.odd_);
}

Figure& Figure::operator=(const Figure& other) {
    // Copies into a temporary and move-assigns it, so the kept text is duplicated rather than
    // shared.
    if (this != &other) *this = Figure(other);
    return *this;
}

Figure Figure::of(std::int64_t v) {
    Figure f;
    f.value_ = v;
    f.state_ = kPlain;
    return f;
}

Figure Figure::read(std::string_view text) {
    Figure f;
    if (text.empty()) return f;
    f.value_ = decimalPrefix(text);
    if (plainDecimal(text)) {
        f.state_ = kPlain;
        return f;
    }
    // "12 " keeps a number; "n/a", " 12" or "-5" is odd text, and its number() is empty.
    f.state_ = text[0] >= '0' && text[0] <= '9' ? kOddNumber : kOddText;
    f.odd_ = std::make_unique<const std::string>(text);
    return f;
}

std::optional<std::int64_t> Figure::number() const {
    if (state_ == kUnknown || state_ == kOddText) return std::nullopt;
    return value_;
}

std::string Figure::text() const {
    std::string out;
    appendText(out);
    return out;
}

void Figure::appendText(std::string& out) const {
    if (odd_) {
        out += *odd_;
    } else if (state_ == kPlain) {
        out += std::to_string(value_);
    }
}

bool Figure::operator==(const Figure& other) const {
    if (state_ != other.state_ || value_ != other.value_) return false;
    return !odd_ || *odd_ == *other.odd_;
}

}  // namespace zarnik
