#include "json/byte_array_parse.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pelmiran {
namespace {

constexpr std::string_view kPath[] = {"args", "contents"};

TEST(ByteArrayParse, DecodesTheArrayAtThePathAndBuildsTheRestAsUsual) {
    const std::string text =
        R"({"cmd":"w","args":{"path":"/x","contents":[0,1,255],"other":[1,2]},"contents":[7]})";
    auto r = parse_json_with_bytes(text, kPath);
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& args = (*r)["args"];
    ASSERT_TRUE(args["contents"].is_binary());
    EXPECT_EQ(args["contents"].get_binary(), (std::vector<std::uint8_t>{0, 1, 255}));
    // Arrays off the path stay ordinary arrays.
    EXPECT_EQ(args["other"], Json::array({1, 2}));
    EXPECT_EQ((*r)["contents"], Json::array({7}));
    EXPECT_EQ(args["path"], "/x");

    std::istringstream stream(text + "\n");
    auto s = parse_json_with_bytes(stream, kPath);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(*s, *r);

    auto empty = parse_json_with_bytes(R"({"args":{"contents":[]}})", kPath);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE((*empty)["args"]["contents"].is_binary());
    Json bytes = (*empty)["args"]["contents"];
    EXPECT_TRUE(take_json_bytes(bytes).empty());
}

TEST(ByteArrayParse, KeepsOnlyTheFirstOffendingElementOfAMalformedArray) {
    struct Case {
        const char* array;
        Json first_bad;
    } cases[] = {
        {"[1,2,256,\"x\"]", 256},
        {"[1,-1]", -1},
        {"[1.5]", 1.5},
        {"[3,\"a\",4]", "a"},
        {"[true]", true},
        {"[null]", nullptr},
        {"[1,[2,3],4]", Json::array()},
        {"[{\"k\":[1]},\"later\"]", Json::object()},
    };
    for (const auto& c : cases) {
        auto r =
            parse_json_with_bytes(std::string(R"({"args":{"contents":)") + c.array + "}}", kPath);
        ASSERT_TRUE(r.ok()) << c.array << ": " << r.error();
        EXPECT_EQ((*r)["args"]["contents"], Json::array({c.first_bad})) << c.array;
    }
    // Not an array at all: left as it is for the argument reader to name.
    auto text = parse_json_with_bytes(R"({"args":{"contents":"abc"}})", kPath);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ((*text)["args"]["contents"], "abc");
}

TEST(ByteArrayParse, RefusesWhatParseJsonRefusesWithTheSameText) {
    const std::string deep =
        R"({"args":{"contents":[)" + std::string(200, '[') + std::string(200, ']') + "]}}";
    for (const std::string& bad :
         {std::string(R"({"args":{"contents":[1,2)"), std::string(R"({"args":{"contents":[1,]}})"),
          std::string("{} x"), std::string(""), deep, std::string("{}\0junk", 7),
          std::string(R"({"args":{"contents":[1]}})") + std::string(1, '\0')}) {
        auto ours = parse_json_with_bytes(bad, kPath);
        auto generic = parse_json(bad);
        ASSERT_FALSE(ours.ok()) << bad;
        ASSERT_FALSE(generic.ok());
        EXPECT_EQ(ours.error(), generic.error()) << bad;
    }
    std::istringstream deep_stream(deep);
    auto streamed = parse_json_with_bytes(deep_stream, kPath);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), "JSON nesting is deeper than 128 levels");

    // A raw NUL would end the reader's input and let what follows through unread.
    EXPECT_EQ(parse_json(std::string("{}\0junk", 7)).error(), "JSON text holds a NUL byte");
    for (const std::string& text : {std::string("{\"a\":1}\0{\"b\":2}", 15), std::string("{}\0", 3),
                                    std::string(70000, ' ') + std::string("{}\0", 3)}) {
        std::istringstream in(text);
        auto r = parse_json_with_bytes(in, kPath);
        ASSERT_FALSE(r.ok()) << text.size();
        EXPECT_EQ(r.error(), "JSON text holds a NUL byte");
    }
    // Escaped inside a string, a NUL is an ordinary character.
    std::istringstream escaped(R"({"a":"x\u0000y"})");
    auto ok = parse_json_with_bytes(escaped, kPath);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ((*ok)["a"].get<std::string>(), std::string("x\0y", 3));
}

}  // namespace
}  // namespace pelmiran
