/*
 * Checks two JSON readers that treat one member specially while they parse and build everything
 * else as an ordinary tree. The first turns the array at a given path into binary bytes; the
 * second does that too and also lifts a second member out as raw text, with a depth and size count
 * of its own. Both are run on text in memory and on a stream, which must agree. Where a message is
 * malformed, the byte reader is held to the errors of the generic parse_json.
 */
#include "json/byte_array_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

namespace pelmiran {
namespace {

// A path names members from the root down, so this one means contents inside args and not a
// contents at the root.
constexpr std::string_view kPath[] = {"args", "contents"};

TEST(ByteArrayParse, DecodesTheArrayAtThePathAndBuildsTheRestAsUsual) {
    // Two decoys surround the real array: a sibling array inside args and a member with the same
    // name at the root.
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

    // The newline after the closing brace is accepted, and the comparison below covers the whole
    // tree, bytes included.
    std::istringstream stream(text + "\n");
    auto s = parse_json_with_bytes(stream, kPath);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(*s, *r);

    // An empty array has no element to show its kind, yet it must still come back as binary so
    // that take_json_bytes can take it.
    auto empty = parse_json_with_bytes(R"({"args":{"contents":[]}})", kPath);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE((*empty)["args"]["contents"].is_binary());
    Json bytes = (*empty)["args"]["contents"];
    EXPECT_TRUE(take_json_bytes(bytes).empty());
}

// One element that is not an integer from 0 to 255 turns the result into an ordinary array holding
// just that element: [1,2,256,"x"] gives [256]. A nested container is kept empty, so [1,[2,3],4]
// gives [[]]. The parse itself still succeeds, which leaves the refusal to whoever reads the
// argument.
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
    // The 200 extra brackets sit inside the byte array itself, so the depth limit has to hold
    // there as well.
    const std::string deep =
        R"({"args":{"contents":[)" + std::string(200, '[') + std::string(200, ']') + "]}}";
    // Texts with a NUL need an explicit length, because a string built from a bare literal stops
    // at the first one: "{}\0junk" is 2 + 1 + 4 = 7 bytes.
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
    // The NUL comes after a complete value each time, where a reader that stopped at the end of
    // the value would accept the text. The 70000 spaces put it far into the stream, beyond a small
    // first read.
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

constexpr std::string_view kRawPath[] = {"args", "envelope"};

// Both readers (text in memory and a stream) on one message.
std::vector<Result<CallMessage>> read_call(const std::string& text, std::size_t limit = 1 << 20) {
    // The default limit, 1 << 20, is 1048576 bytes, well above the longest envelope used with it.
    const CallMessagePaths paths{kPath, kRawPath, limit};
    std::istringstream in(text);
    std::vector<Result<CallMessage>> out;
    // The order is fixed: index 0 is the reader of text in memory, index 1 the stream reader.
    out.push_back(parse_call_message(text, paths));
    out.push_back(parse_call_message(in, paths));
    return out;
}

TEST(CallMessage, TakesTheEnvelopeOutAsTextAndBuildsTheRestAsUsual) {
    const std::string long_string(200000, 'q');  // crosses the reader's buffers
    struct Case {
        std::string envelope;
    } cases[] = {
        {R"({"a":[1,2,{"b":"}]\"]"}],"c":"\\"})"},
        {"[[[]],{}]"},
        {R"("s\"t}")"},
        {"12"},
        {"-1.5e3"},
        {"null"},
        {"\"" + long_string + "\""},
    };
    // The first and third envelopes hold brackets and escaped quotes inside strings, so counting
    // brackets without following strings would end them too early. Plain values have no closing
    // bracket at all and must end at the space before the comma.
    for (const auto& c : cases) {
        // Blanks and a line break surround the envelope on purpose: the raw text must start and
        // end with the value itself.
        const std::string text = R"({"cmd":"x","args":{"workspacePath":"/w","envelope" :)"
                                 "\n " +
                                 c.envelope + R"( ,"contents":[1,2],"z":1},"after":true})";
        for (auto& r : read_call(text)) {
            ASSERT_TRUE(r.ok()) << c.envelope.substr(0, 40) << ": " << r.error();
            ASSERT_TRUE(r->raw.has_value());
            EXPECT_EQ(r->raw->text, c.envelope);
            EXPECT_EQ(r->raw->length, c.envelope.size());
            const Json& args = r->value["args"];
            // A null stands in the tree where the envelope was taken out, and the members after it
            // are still read.
            EXPECT_TRUE(args["envelope"].is_null());
            EXPECT_EQ(args["z"], 1);
            EXPECT_EQ(args["contents"].get_binary(), (std::vector<std::uint8_t>{1, 2}));
            EXPECT_EQ(r->value["after"], true);
        }
    }
}

// A repeated member replaces the earlier one, and the raw text has to follow: when a second args
// has no envelope, or is just 5, the text taken from the first args must be dropped. An envelope
// inside an array or a deeper object is not at the path.
TEST(CallMessage, TheLastEnvelopeOfTheLastArgsCountsAndOnlyAtItsPath) {
    struct Case {
        std::string text;
        std::optional<std::string> raw;
    } cases[] = {
        {R"({"args":{"envelope":{"n":1},"envelope":{"n":2}}})", R"({"n":2})"},
        {R"({"args":{"envelope":{"n":1}},"args":{"workspacePath":"/w"}})", std::nullopt},
        {R"({"args":{"envelope":{"n":1}},"args":5})", std::nullopt},
        {R"({"envelope":{"n":1},"args":{"inner":{"envelope":[1]}}})", std::nullopt},
        {R"({"args":[{"envelope":1}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        for (auto& r : read_call(c.text)) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(r->raw ? std::optional(r->raw->text) : std::nullopt, c.raw) << c.text;
        }
    }
    // Off the path an envelope is an ordinary value.
    auto r = read_call(R"({"envelope":{"n":1},"args":{"inner":{"envelope":[1]}}})");
    EXPECT_EQ(r[0]->value["envelope"], Json({{"n", 1}}));
    EXPECT_EQ(r[0]->value["args"]["inner"]["envelope"], Json::array({1}));
}

TEST(CallMessage, TheEnvelopeHasItsOwnDepthAndSizeCount) {
    // Its nesting does not count towards the message's; the message's own still holds.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (auto& r : read_call(R"({"args":{"envelope":)" + deep + "}}")) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->raw->text, deep);
    }
    for (auto& r : read_call(R"({"args":{"other":)" + deep + "}}")) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "JSON nesting is deeper than 128 levels");
    }
    // Over the limit the text is dropped and only its length is kept.
    for (auto& r : read_call(R"({"args":{"envelope":"0123456789abcdef"}})", 10)) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->raw->over_limit());
        // The quotation marks count: 16 characters and 2 quotes make 18.
        EXPECT_EQ(r->raw->length, 18u);
        EXPECT_TRUE(r->raw->text.empty());
    }
    // Here 10 digits and 2 quotes make 12, exactly the limit, which is still allowed.
    for (auto& r : read_call(R"({"args":{"envelope":"0123456789"}})", 12)) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r->raw->over_limit());
    }
}

TEST(CallMessage, RefusesAMessageWhoseEnvelopeNeverEnds) {
    // The first envelope is complete but args and the root stay open; the last has only the root
    // open when the x arrives. A finished envelope therefore does not excuse a broken message
    // around it.
    for (const std::string& bad :
         {std::string(R"({"args":{"envelope":{"a":1})"), std::string(R"({"args":{"envelope"}})"),
          std::string(R"({"args":{"envelope":}})"), std::string(R"({"args":{"envelope":"abc)"),
          std::string(R"({"args":{"envelope":{"a":1}})") + "x"}) {
        for (auto& r : read_call(bad)) EXPECT_FALSE(r.ok()) << bad;
    }
    // The envelope is not built into a tree, yet a NUL within it is refused with the same words as
    // elsewhere.
    for (auto& r : read_call(std::string(R"({"args":{"envelope":{"a":1,)") + std::string(1, '\0') +
                             R"("b":2}}})")) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "JSON text holds a NUL byte");
    }
}

}  // namespace
}  // namespace pelmiran
