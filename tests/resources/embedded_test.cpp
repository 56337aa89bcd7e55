/*
 * Checks the table of embedded resources against the files under the source tree's resources
 * directory. Each image must match its source file byte for byte and have the expected pixel size,
 * which is read from its GIF or PNG header. Both player scripts must be carried whole, the table
 * must hold exactly 14 entries, and lookup must succeed only on an exact path.
 */
#include "resources/embedded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace zarnik::resources {
namespace {

std::string readSource(const std::string& relative) {
    // A file that cannot be opened reads as an empty string, so callers check for emptiness rather
    // than catch an error.
    std::ifstream in(std::string(ZARNIK_SOURCE_DIR) + "/resources/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The cast to uint8_t keeps bytes of 0x80 and above from sign-extending when they are shifted and
// combined.
uint8_t at(std::string_view b, size_t i) {
    return static_cast<uint8_t>(b[i]);
}

// Logical screen size of a GIF, pixel size of a PNG (IHDR); {0,0} when the bytes are neither.
Size pictureSize(std::string_view b) {
    if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
        // GIF stores width and height as little-endian 16-bit values at offsets 6 and 8; for
        // example, bytes 0x58 0x00 give 88.
        return {at(b, 6) | at(b, 7) << 8, at(b, 8) | at(b, 9) << 8};
    }
    // After the 8-byte signature come a 4-byte chunk length and then "IHDR" at offset 12, so width
    // starts at 16 and height at 20, and 24 bytes are needed.
    if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
        auto be32 = [&](size_t i) {
            return int(at(b, i) << 24 | at(b, i + 1) << 16 | at(b, i + 2) << 8 | at(b, i + 3));
        };
        return {be32(16), be32(20)};
    }
    return {};
}

TEST(Embedded, EveryImageIsItsFileByteForByteAndOfItsSize) {
    struct Case {
        const char* path;
        const char* file;
        Size size;
    };
    const Case cases[] = {
        {"/images/znk_button.gif", "images/znk_button.gif", {88, 31}},
        {"/images/checkbox.gif", "images/checkbox.gif", {13, 13}},
        {"/images/checkbox_check.gif", "images/checkbox_check.gif", {13, 13}},
        {"/images/delete.gif", "images/delete.gif", {13, 13}},
        {"/images/znk_icon.gif", "images/znk_icon.gif", {16, 16}},
        {"/images/sc_icon.gif", "images/sc_icon.gif", {16, 16}},
        {"/images/steam_icon.gif", "images/steam_icon.gif", {16, 16}},
        {"/images/ice_icon.gif", "images/ice_icon.gif", {16, 16}},
        {"/images/l365_icon.gif", "images/l365_icon.gif", {16, 16}},
        {"/images/znk_logo.png", "images/znk_logo.png", {23, 23}},
        {"/images/lm_skin.gif", "images/lm_skin.gif", {300, 131}},
        {"/images/me.gif", "images/me.gif", {100, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto bytes = findEmbedded(c.path);
        ASSERT_TRUE(bytes.has_value());
        std::string file = readSource(c.file);
        // An empty read means the source file is missing, which would otherwise turn the
        // comparison below into a misleading mismatch.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(*bytes, file);
        EXPECT_EQ(pictureSize(*bytes), c.size);
    }
}

TEST(Embedded, PlayerScriptsAreCarriedWhole) {
    for (const char* name : {"lumoraaudio.js", "lumorapopup.js"}) {
        SCOPED_TRACE(name);
        auto bytes = findEmbedded(std::string("/lumora/") + name);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, readSource(std::string("lumora/") + name));
        EXPECT_GT(bytes->size(), 500u);
    }
    // The 12 images and 2 scripts checked above make 14, so the table holds no entry these tests
    // leave unchecked.
    EXPECT_EQ(embeddedFiles().size(), 14u);
}

TEST(Embedded, LookupIsByExactPath) {
    // Each path is a real entry changed by case, by a missing leading slash or a trailing blank,
    // or cut to a directory prefix or to nothing.
    for (const char* path : {"/images/", "/images/ZNK_LOGO.png", "images/znk_logo.png",
                             "/images/znk_logo.png ", "/lumora/", "/lumora/other.js", ""}) {
        EXPECT_FALSE(findEmbedded(path).has_value()) << path;
    }
}

}  // namespace
}  // namespace zarnik::resources
