// Figures: what a server sent is kept byte for byte, the number is read once, and only texts
// that are not the plain decimal of their number take memory of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "model/reading.h"
#include "model/text.h"

using namespace zarnik;

// Allocations are counted here by a replaced operator new; a sanitizer keeps its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARNIK_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZARNIK_COUNT_NEW 0
#endif
#endif
#ifndef ZARNIK_COUNT_NEW
#define ZARNIK_COUNT_NEW 1
#endif

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

#if ZARNIK_COUNT_NEW
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

static_assert(sizeof(Figure) <= 24);

TEST(Figure, KeepsTheTextSentAndReadsItsLeadingNumber) {
    struct Case {
        std::string text;
        bool plain;   // the decimal of its number: held without text of its own
        bool number;  // starts with a digit
    } cases[] = {
        {"0", true, true},
        {"12", true, true},
        {"128", true, true},
        {"10000001", true, true},               // past any real server's count: still kept
        {"999999999999999999", true, true},     // 18 digits
        {"1234567890123456789", false, true},   // 19 digits: kept as text
        {"99999999999999999999", false, true},  // past 64 bits: the number saturates
        {"0012", false, true},
        {"00", false, true},
        {"12 ", false, true},
        {" 12", false, false},
        {"12 listeners", false, true},
        {"n/a", false, false},
        {"Quality 5", false, false},
        {"-5", false, false},
        {"+5", false, false},
        {"1e300", false, true},
        {std::string("1\0", 2), false, true},
        {"a long text that no short string holds, from a hostile server", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t before = allocations;
        const Figure f = Figure::read(c.text);
        const std::size_t made = allocations - before;
        EXPECT_TRUE(f.known());
        EXPECT_EQ(f.text(), c.text);
        EXPECT_EQ(f.value(), decimalPrefix(c.text));
        EXPECT_EQ(f.plain(), c.plain);
        EXPECT_EQ(f.number().has_value(), c.number);
        if (ZARNIK_COUNT_NEW) {
            EXPECT_EQ(made > 0, !c.plain) << made << " allocations";
        }

        // A copy is deep and equal; a plain text is the same figure as the number worked out.
        const Figure copy = f;
        EXPECT_EQ(copy, f);
        EXPECT_EQ(copy.text(), c.text);
        EXPECT_EQ(f == Figure::of(f.value()), c.plain);
        std::string out = "<";
        f.appendText(out);
        EXPECT_EQ(out, "<" + c.text);
    }
}

TEST(Figure, UnknownIsApartFromZero) {
    const Figure unknown = Figure::read("");
    EXPECT_FALSE(unknown.known());
    EXPECT_EQ(unknown.number(), std::nullopt);
    EXPECT_EQ(unknown.value(), 0);
    EXPECT_EQ(unknown.text(), "");
    EXPECT_EQ(unknown, Figure());
    EXPECT_NE(unknown, Figure::of(0));
    EXPECT_EQ(Figure::of(0).text(), "0");
    EXPECT_EQ(Figure::of(0).number(), 0);
    EXPECT_NE(Figure::read("0012"), Figure::read("012"));  // the same number, not the same text

    Figure odd = Figure::read("n/a");
    odd = Figure::of(7);  // an odd text given up for a worked-out number
    EXPECT_EQ(odd.text(), "7");
    odd.clear();
    EXPECT_FALSE(odd.known());
}
