#include "text/lossy_utf8.h"

#include <gtest/gtest.h>

namespace pelmiran {
namespace {

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/home/advocate/matters", "/home/advocate/matters"},
        {"/m\xC3\xA4tter/\xE0\xA4\x95\xE0\xA5\x87\xE0\xA4\xB8/\xF0\x9F\x93\x81",
         "/m\xC3\xA4tter/\xE0\xA4\x95\xE0\xA5\x87\xE0\xA4\xB8/\xF0\x9F\x93\x81"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xC3", "a" + r},  // truncated at the end
        {"\xE0\xA4"
         "x",
         r + "x"},                            // truncated in the middle: one replacement
        {"\xC0\xAF", r + r},                  // overlong form
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelmiran
