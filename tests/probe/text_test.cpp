#include "model/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnik {
namespace {

TEST(ExtractBetween, Cases) {
    struct Case {
        std::string text, start, end;
        int skip;
        std::string want;
    };
    const std::string bold = "<b>1</b> and <b>2</b>";
    const Case cases[] = {
        {bold, "<b>", "</b>", 0, "1"},
        {bold, "<b>", "</b>", 1, "2"},
        {bold, "<b>", "</b>", 2, ""},  // no third occurrence
        // A skip that finds no occurrence starts the search over from the beginning.
        {bold, "<b>", "</b>", 3, "1"},
        {bold, "<b>", "</i>", 0, ""},       // end marker missing: nothing
        {bold, "<i>", "</b>", 0, ""},       // start marker missing
        {bold, "and ", "", 0, "<b>2</b>"},  // empty end: the whole rest
        {"Server: X\r\nA: b\r\n\r\nbody", "\r\n\r\n", "", 0, "body"},
        {"Server: X\r\n", "server: ", "\r\n", 0, ""},  // case-sensitive
        // The end marker is looked for only after the start marker.
        {"x]a[y]", "[", "]", 0, "y"},
        {"aaa", "a", "", 1, "a"},  // overlapping occurrences step one place at a time
        {"", "a", "b", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extractBetween(c.text, c.start, c.end, c.skip), c.want)
            << "text=" << c.text << " start=" << c.start << " skip=" << c.skip;
    }
}

TEST(Base64, EncodesPaddedAndRefusesEmptyOrHighBytes) {
    EXPECT_EQ(base64("abc"), "YWJj");
    EXPECT_EQ(base64("ab"), "YWI=");
    EXPECT_EQ(base64("a"), "YQ==");
    EXPECT_EQ(base64("user:pass word"), "dXNlcjpwYXNzIHdvcmQ=");
    EXPECT_EQ(base64(std::string("\x01\x7f?>", 4)), "AX8/Pg==");  // the last two letters
    EXPECT_EQ(base64(""), std::nullopt);
    EXPECT_EQ(base64("caf\xe9"), std::nullopt);
    EXPECT_EQ(base64("\x80"), std::nullopt);
    EXPECT_EQ(base64Bytes("caf\xe9"), "Y2Fm6Q==");
    EXPECT_EQ(base64Bytes(""), "");
}

TEST(Base64Decode, DecodesAndRefusesMalformedText) {
    EXPECT_EQ(base64Decode("YWJj"), "abc");
    EXPECT_EQ(base64Decode("YWI="), "ab");
    EXPECT_EQ(base64Decode("YQ=="), "a");
    EXPECT_EQ(base64Decode("AX8/Pg=="), std::string("\x01\x7f?>", 4));
    EXPECT_EQ(base64Decode(""), "");
    for (const char* bad : {"YWJ", "YWJjY", "Y=Jj", "YW=j", "YWJj====", "YQ=a", "YW J", "YW-j",
                            "6Q==",  // decodes to 0xE9
                            "FNQiiA0="}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
    // Everything the encoder produces comes back.
    std::string all;
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    for (std::size_t n = 1; n <= all.size(); n += 7) {
        std::string part = all.substr(all.size() - n);
        EXPECT_EQ(base64Decode(*base64(part)), part);
    }
}

// Each writer's set of escapes: the same text must come out as each reader of it expects.
TEST(MarkupEscaped, EachSetOfEscapes) {
    const std::string text = "a&b<c>d\"e'f%g\r\nh";
    struct Case {
        MarkupEscapes escapes;
        std::string want;
    };
    const Case cases[] = {
        {{}, "a&amp;b&lt;c&gt;d\"e'f%g\r\nh"},
        {{.quote = true, .apostrophe = "&#39;"}, "a&amp;b&lt;c&gt;d&quot;e&#39;f%g\r\nh"},
        {{.quote = true, .lineBreaksAsBlanks = true}, "a&amp;b&lt;c&gt;d&quot;e'f%g  h"},
        {{.quote = true, .apostrophe = "&apos;", .percent = true},
         "a&amp;b&lt;c&gt;d&quot;e&apos;f&#37;g\r\nh"},
    };
    for (const Case& c : cases) EXPECT_EQ(markupEscaped(text, c.escapes), c.want);
    EXPECT_EQ(xmlEscape(text), cases[3].want);
    std::string out = "kept:";
    appendMarkupEscaped(out, "&", {});
    EXPECT_EQ(out, "kept:&amp;");
}

TEST(HexText, UpperCasePairs) {
    EXPECT_EQ(hexText("1.1.1"), "312E312E31");
    EXPECT_EQ(hexText(std::string("\x00\xff\x0a", 3)), "00FF0A");
    EXPECT_EQ(hexText(""), "");
}

TEST(DecodeCharRefs, Cases) {
    const std::pair<std::string, std::string> cases[] = {
        {"Rock &#38; Roll", "Rock & Roll"},
        {"Rock &amp; Roll", "Rock &amp; Roll"},  // named references stay
        {"&#65;&#66;C&#65;", "ABCA"},
        {"caf&#233;", "caf\xe9"},
        {"&#8364; and &#0;", "? and ?"},  // beyond one byte, and NUL
        {"&#999999999999999999999;", "?"},
        // Decoded once: the ampersand a reference yields does not start another one.
        {"&#38;#65;", "&#65;"},
        {"&#x41; &#; &#12 &#4a;", "&#x41; &#; &#12 &#4a;"},  // not decimal references
        {"Track #5; &&#35;", "Track #5; &#"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decodeCharRefs(in), want) << in;
}

}  // namespace
}  // namespace zarnik
