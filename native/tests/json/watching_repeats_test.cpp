// The reader that refuses repeated members: where it finds them, and the readers built on it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "secure_storage/recovery_file.h"
#include "sign_in_server.h"

namespace pelmiran {
namespace {

// Watches "id" in the root object and in every object of the root's "items" array, and "n" in
// the object at position 2 of the root array form: a path check for each kind of step.
bool watched(std::span<const JsonPathStep> path, std::string_view name) {
    if (path.empty()) return name == "id";
    if (path.size() == 2 && path[0] == JsonPathStep(std::string("items")))
        return std::holds_alternative<std::size_t>(path[1]) && name == "id";
    return path.size() == 1 && path[0] == JsonPathStep(std::size_t{2}) && name == "n";
}

TEST(WatchingRepeats, FindsTheFirstWatchedRepeatAtItsPathAndOnlyThere) {
    const struct {
        const char* text;
        std::optional<std::string> repeated;
    } cases[] = {
        {R"({"id":1,"x":2,"id":3})", "id"},
        {R"({"x":1,"x":2})", std::nullopt},  // not watched: the last one wins, as in parse_json
        {R"({"items":[{"id":1},{"id":2,"id":3}]})", "id"},
        {R"({"items":{"a":{"id":1,"id":2}}})", std::nullopt},  // an object, not the array
        {R"({"other":[{"id":1,"id":2}]})", std::nullopt},
        {R"({"id":{"id":1,"id":2}})", std::nullopt},  // the inner object is at ["id"]
        // Positions count every element, containers and plain values alike.
        {R"([{"n":1,"n":1},[],{"n":1,"n":2}])", "n"},
        {R"([1,{"n":1,"n":2},3])", std::nullopt},
        {R"([[1,2,3],{"n":1},{"n":1,"n":2}])", "n"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_watching_repeats(c.text, watched);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->repeated, c.repeated) << c.text;
        EXPECT_EQ(parsed->value, parse_json(c.text).value()) << c.text;
    }
    for (const std::string& text : {std::string("{\"id\":1,"), std::string("[1]\0x", 5),
                                    std::string(200, '[') + std::string(200, ']')})
        EXPECT_EQ(parse_json_watching_repeats(text, watched).error(), parse_json(text).error());
}

TEST(WatchingRepeats, TheStrictReadersRefuseARepeatedMemberInTheirOwnWords) {
    EXPECT_EQ(
        parse_token_body(R"({"access_token":"a","refresh_token":"r","access_token":"b"})").error(),
        "token body repeats a member");
    EXPECT_TRUE(parse_token_body(R"({"access_token":"a","refresh_token":"r","x":1,"x":2})").ok());

    EXPECT_EQ(
        controlled_drafting::parse_trust_bundle(R"({"version":1,"keys":[],"version":1})").error(),
        "trust bundle repeats a member");
    EXPECT_EQ(controlled_drafting::parse_trust_bundle(
                  R"({"version":1,"keys":[{"issuer":"a","issuer":"b"}]})")
                  .error(),
              "trust bundle repeats a member");
    EXPECT_EQ(controlled_drafting::parse_trust_bundle("{\"version\":").error(),
              "trust bundle is not JSON");

    EXPECT_EQ(parse_recovery_envelope(R"({"type":"a","type":"b"})").error(),
              "Recovery-key file is invalid: duplicate field `type`");
    EXPECT_EQ(parse_recovery_envelope(R"({"kdf":{"salt":"a","salt":"b"}})").error(),
              "Recovery-key file is invalid: duplicate field `salt`");
    EXPECT_EQ(parse_recovery_envelope(R"(["t",1,"c",{"salt":"a","salt":"b"}])").error(),
              "Recovery-key file is invalid: duplicate field `salt`");
    EXPECT_EQ(parse_recovery_envelope(R"(["t",1,"c",{},{"nonce":"a","nonce":"b"}])").error(),
              "Recovery-key file is invalid: duplicate field `nonce`");
}

}  // namespace
}  // namespace pelmiran
