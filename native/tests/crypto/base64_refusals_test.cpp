// The strict decoders accept exactly one text per byte string: a table of texts each form
// must refuse, beside the neighbours it must still read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/base64url.h"

namespace pelmiran {
namespace {

enum class Form { Padded, Url };

struct Case {
    Form form;
    std::string text;
    std::optional<std::string> bytes;  // nullopt: refused
    const char* why;
};

std::optional<std::string> decode(Form form, const std::string& text) {
    if (form == Form::Url) return base64url_decode_strict(text);
    std::vector<std::uint8_t> appended{7};
    const bool ok = base64_decode_canonical_append(text, appended);
    auto whole = base64_decode_canonical(text);
    EXPECT_EQ(ok, whole.has_value()) << text;
    if (ok) {
        EXPECT_EQ(std::string(appended.begin() + 1, appended.end()), *whole) << text;
    }
    return whole;
}

TEST(Base64Strictness, RefusesEveryNonCanonicalText) {
    using std::nullopt;
    const Case cases[] = {
        {Form::Padded, "", "", "empty text is no bytes"},
        {Form::Padded, "QQ==", "A", "two padding characters"},
        {Form::Padded, "QUI=", "AB", "one padding character"},
        {Form::Padded, "QQ", nullopt, "padding missing"},
        {Form::Padded, "QUI", nullopt, "padding missing after three"},
        {Form::Padded, "QQ=", nullopt, "padding short"},
        {Form::Padded, "QQ===", nullopt, "padding too long"},
        {Form::Padded, "QUI==", nullopt, "padding where none belongs"},
        {Form::Padded, "QQ==QUJD", nullopt, "padding before the end"},
        {Form::Padded, "Q=Q=", nullopt, "padding between digits"},
        {Form::Padded, "====", nullopt, "padding alone"},
        {Form::Padded, "QR==", nullopt, "leftover bits in a two-digit group"},
        {Form::Padded, "QUJ=", nullopt, "leftover bits in a three-digit group"},
        {Form::Padded, "QUJDR", nullopt, "a lone last digit"},
        {Form::Padded, "QU JD", nullopt, "a space inside"},
        {Form::Padded, "QUJD\n", nullopt, "a line end after"},
        {Form::Padded, " QUJD", nullopt, "a space before"},
        {Form::Padded, "QU-_", nullopt, "the URL-safe alphabet"},
        {Form::Padded, std::string("QQ==\0", 5), nullopt, "a NUL after the text"},
        {Form::Url, "", "", "empty text is no bytes"},
        {Form::Url, "QQ", "A", "two digits"},
        {Form::Url, "-_8", "\xfb\xff", "the URL-safe alphabet"},
        {Form::Url, "QQ==", nullopt, "padding"},
        {Form::Url, "+/8", nullopt, "the standard alphabet"},
        {Form::Url, "Q", nullopt, "a lone digit"},
        {Form::Url, "QUJDR", nullopt, "a lone last digit"},
        {Form::Url, "QR", nullopt, "leftover bits after one byte"},
        {Form::Url, "QUJ", nullopt, "leftover bits after two bytes"},
        {Form::Url, "QU JD", nullopt, "a space inside"},
        {Form::Url, "QQ\n", nullopt, "a line end after"},
        {Form::Url, std::string("QQ\0", 3), nullopt, "a NUL after the text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.form, c.text), c.bytes)
            << (c.form == Form::Url ? "base64url " : "base64 ") << c.why;
}

TEST(Base64Strictness, ARefusedSliceLeavesTheBytesBeforeIt) {
    std::vector<std::uint8_t> bytes{1, 2};
    EXPECT_FALSE(base64_decode_canonical_append("QR==", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
}  // namespace pelmiran
