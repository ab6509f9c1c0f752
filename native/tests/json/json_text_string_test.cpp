// Answers written straight into their text must hold the same bytes the value writer gave them:
// every string member goes through append_json_text_string, and the page (and any digest taken
// of an answer) sees no difference from json_text of the same string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "json/number_format.h"
#include "json/value_writer.h"
#include "text/utf8_check.h"

namespace pelmiran {
namespace {

TEST(JsonTextString, SameBytesAsTheValueWriter) {
    std::string all_low_bytes;
    for (int c = 0; c < 0x20; ++c) all_low_bytes += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "",
        "plain words of a span",
        "a \"quoted\" order",
        "back\\slash \\\\ and \\u0041",
        "tab\there, line\nbreak, return\r, feed\f, bell\b",
        all_low_bytes,
        std::string("nul \0 inside", 12),
        "\x7f delete is not escaped",
        "न्यायालय के समक्ष याचिकाकर्ता",
        "₹ 5,00,000 — “curly” ‘quotes’ and 😀",
        // Not UTF-8: bytes the library's writer replaces with U+FFFD.
        "lone \xff byte",
        "cut short \xe0\xa4",
        "overlong \xc0\xaf slash",
        "surrogate \xed\xa0\x80 half",
        "above the range \xf4\x90\x80\x80",
        "\x80\x80\x80 only continuations",
        "mixed \xe0\xa4\x95 \xe0 \"q\" \\ \n end",
        "ends in a lead byte \xf0",
    };
    for (const std::string& text : texts) {
        std::string ours = "[";
        append_json_text_string(ours, text);
        ours += ']';
        EXPECT_EQ(ours, json_text(OrderedJson::array({text}))) << text;
    }
}

// Clean text is read a word at a time: an escaped byte or a non-ASCII sequence must be seen at
// every position of a word and across the boundary of two.
TEST(JsonTextString, EveryPositionWithinAWord) {
    const std::vector<std::string> odd_ones = {
        "\"",       "\\",   "\n",      std::string(1, '\x1f'), "\x7f", "\xe0\xa4\x95",
        "\xe0\xa4", "\xff", "\xc3\xa9"};
    for (const std::string& odd : odd_ones) {
        for (std::size_t at = 0; at < 20; ++at) {
            const std::string text = std::string(at, 'a') + odd + std::string(19 - at, 'b');
            std::string ours;
            append_json_text_string(ours, text);
            EXPECT_EQ(ours, json_text(Json(text))) << at;
            EXPECT_EQ(is_valid_utf8(text), odd != "\xe0\xa4" && odd != "\xff") << at;
        }
    }
}

// Text read from the database is checked as strict UTF-8 in the pass that writes it: the same
// answer as checking it first and writing it after, for every kind of sequence at every
// position of a word, including one cut short by the end of the text.
TEST(JsonTextString, StrictUtf8InThePassThatWrites) {
    const std::vector<std::string> odd_ones = {
        "\"", "\\", "\n", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xe0\xa4\x95",
        "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80",
        // Not strict UTF-8.
        "\xff", "\x80", "\xc0\xaf", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe0\xa4", "\xe0\xa4\x41", "\xc3\xc3\xa9",
        "\xf0\x9f\x98"};
    std::vector<std::string> texts = {"", "plain", "न्यायालय के समक्ष — ₹ 5,00,000 😀"};
    for (const std::string& odd : odd_ones) {
        for (std::size_t at = 0; at < 18; ++at) {
            texts.push_back(std::string(at, 'a') + odd + std::string(17 - at, 'b'));
            texts.push_back(std::string(at, 'a') + odd);  // the text ends with it
        }
    }
    for (const std::string& text : texts) {
        std::string checked_first = "[";
        const bool valid = is_valid_utf8(text);
        if (valid) append_jcs_string(checked_first, text);
        std::string ours = "[";
        ASSERT_EQ(append_jcs_utf8_string(ours, text), valid) << text;
        if (valid) {
            EXPECT_EQ(ours, checked_first) << text;
        }
    }
}

}  // namespace
}  // namespace pelmiran
