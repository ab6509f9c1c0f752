#include "text/utf8_encode.h"

#include <gtest/gtest.h>

#include "text/utf8_check.h"

namespace pelmiran {
namespace {

TEST(Utf8Encode, WritesEachLengthAndReplacesWhatIsNoCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x915, "\xE0\xA4\x95"},  // Devanagari KA
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, replacement},  // surrogates
        {0xDFFF, replacement},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, replacement},  // above the last code point
        {0xFFFFFFFF, replacement},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.cp);
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

}  // namespace
}  // namespace pelmiran
