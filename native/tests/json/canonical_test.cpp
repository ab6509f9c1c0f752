/*
 * Pins down the one text a JSON value may have when it is digested, so that equal values give
 * equal digests. Small helpers parse a text, write its canonical form and format single numbers;
 * the tests then compare exact bytes for numbers, member order and string escapes. The digest
 * builds on that form, and the last tests cover the limits and errors of parse_json and the
 * lenient writer json_text.
 */
#include "json/canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/number_format.h"

namespace pelmiran {
namespace {

// A failure is recorded and an empty string returned, so the caller's comparison fails as well and
// value() is not called on an error.
std::string canon(const Json& v) {
    auto r = canonical_json_bytes(v);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::string();
}

std::string canon_text(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
    return v.ok() ? canon(v.value()) : std::string();
}

std::string num(double d) {
    std::string s;
    append_ecmascript_number(s, d);
    return s;
}

TEST(CanonicalJson, FloatForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The form changes at fixed sizes: 1e20 is written out but 1e21 takes an exponent, and 1e-6 is
    // written out but 1e-7 is not. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
    // is already ...992 before formatting. NaN and infinity have no JSON number and become null.
    const Case cases[] = {
        {1.0, "1"},
        {-0.0, "0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {5.0, "5"},
        {123.45, "123.45"},
        {-123.45, "-123.45"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {123e-20, "1.23e-18"},
        {1.5e300, "1.5e+300"},
        {-1.5e-300, "-1.5e-300"},
        {9007199254740993.0, "9007199254740992"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {0.000001234, "0.000001234"},
        {1234567890123456789012.0, "1.2345678901234568e+21"},
        {123456789012345680000.0, "123456789012345680000"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(num(c.value), c.text) << c.text;
}

TEST(CanonicalJson, IntegersAreExact) {
    // These are the ends of the unsigned and signed 64-bit ranges, and 2^53 + 1 again, which would
    // lose its last digit if integers passed through a double.
    EXPECT_EQ(canon_text("[18446744073709551615,-9223372036854775808,9007199254740993,0,-1]"),
              "[18446744073709551615,-9223372036854775808,9007199254740993,0,-1]");
    EXPECT_EQ(canon(Json(std::int64_t{42})), "42");
    // A parsed float with a fraction stays a float and takes the shortest form.
    EXPECT_EQ(canon_text("[1.0,2.50,1E2,-0.0]"), "[1,2.5,100,0]");
}

TEST(CanonicalJson, MemberOrderIgnoresInsertionOrder) {
    OrderedJson a;
    a["b"] = 1;
    a["a"] = 2;
    OrderedJson b;
    b["a"] = 2;
    b["b"] = 1;
    // OrderedJson keeps insertion order, so the two dumps really differ before they are parsed.
    EXPECT_EQ(canon(Json::parse(a.dump())), R"({"a":2,"b":1})");
    EXPECT_EQ(canon(Json::parse(a.dump())), canon(Json::parse(b.dump())));
}

TEST(CanonicalJson, MemberOrderIsBySerialisedKeyBytes) {
    struct Case {
        const char* input;
        const char* output;
    };
    // For "a b" against "a" the space (0x20) meets the closing quote (0x22) and sorts first; "!"
    // (0x21) does too, while "#" (0x23) sorts after. Bytes compare as unsigned, which puts 0xC3
    // after "z".
    const Case cases[] = {
        // The closing quotation mark (0x22) takes part in the comparison.
        {R"({"a":1,"a b":2})", R"({"a b":2,"a":1})"},
        {R"({"a":1,"a!":2})", R"({"a!":2,"a":1})"},
        {R"({"a#":1,"a":2})", R"({"a":2,"a#":1})"},
        {R"({"a-b":1,"a":2})", R"({"a":2,"a-b":1})"},
        // Escapes compare through their sequence: "\n" is backslash + n (0x5C) > 'A'.
        {R"({"a\n":1,"aA":2})", R"({"aA":2,"a\n":1})"},
        {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"a\":4}", "{\"Z\":3,\"a\":4,\"z\":2,\"\xc3\xa9\":1}"},
        {R"({"b":{"d":1,"c":[{"f":1,"e":2}]},"a":[3,1,2]})",
         R"({"a":[3,1,2],"b":{"c":[{"e":2,"f":1}],"d":1}})"},
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({"k":null,"t":true,"f":false})", R"({"f":false,"k":null,"t":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(canon_text(c.input), c.output) << c.input;
}

TEST(CanonicalJson, StringEscapes) {
    EXPECT_EQ(canon(Json(std::string("\x1f"))), R"("\u001f")");
    EXPECT_EQ(canon(Json(std::string("\"\\\b\t\n\f\r\x01\x7f/"))),
              "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f/\"");
    EXPECT_EQ(canon(Json(std::string("\xc3\xa9\xe2\x82\xac"))), "\"\xc3\xa9\xe2\x82\xac\"");
}

TEST(ContentDigest, FormAndKnownValue) {
    const std::string d = content_digest("abc");
    EXPECT_EQ(d, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // "sha256:" is 7 characters and the hex digest 64, whatever the input's length.
    EXPECT_EQ(d.size(), 71u);
    EXPECT_EQ(content_digest("").size(), 71u);
    EXPECT_EQ(content_digest(canon_text(R"({"b":1,"a":2})")), content_digest(R"({"a":2,"b":1})"));
}

TEST(ParseJson, RefusesDeepNestingBeforeBuilding) {
    // The brackets are never closed, so the depth error must come before any complaint about the
    // missing end.
    std::string deep(200000, '[');
    auto r = parse_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "JSON nesting is deeper than 128 levels");
    // Exactly 128 levels are still accepted.
    std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json(ok).ok());
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]").ok());
}

TEST(ParseJson, ErrorsAndDuplicates) {
    auto bad = parse_json("{\"a\":");
    ASSERT_FALSE(bad.ok());
    // The library's own exception tag must not show in the error text.
    EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos);
    auto dup = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(dup.ok());
    EXPECT_EQ(dup.value()["a"], 2);
    // The byte 0xFF occurs in no UTF-8 text: parsing refuses it, while json_text below writes
    // U+FFFD in its place.
    EXPECT_FALSE(parse_json("\"\xff\"").ok());
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
    EXPECT_EQ(json_text(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace pelmiran
