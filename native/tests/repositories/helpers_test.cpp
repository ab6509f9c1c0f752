// The shared text rules, identifiers, bounded JSON texts and the revision helpers.
#include <gtest/gtest.h>

#include "repositories/audit.h"
#include "repositories/helpers.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

// Reduces a result to one string, so the table below can hold a pass and each refusal in the same
// column.
std::string message(const RepositoryResult<void>& r) {
    return r.ok() ? "ok" : r.error().text;
}

// One table runs each value through three validators. Identifiers are limited to 200 bytes and
// refuse control characters, which the other two accept. All three refuse text made only of white
// space. Required text may have up to 10000 bytes.
TEST(HandlerRules, IdentifierRequiredAndBoundedTexts) {
    // Two-byte characters show that limits count bytes, not characters: 67 of them make 134 bytes,
    // which fit an identifier but exceed the bound of 100, and 101 make 202 bytes, too long for an
    // identifier.
    const std::string two_byte = "\u00e9";  // 2 bytes
    std::string id134, id202;
    for (int i = 0; i < 67; ++i) id134 += two_byte;
    for (int i = 0; i < 101; ++i) id202 += two_byte;
    struct Case {
        std::string value;
        std::string identifier, required, bounded_100;
    } cases[] = {
        {std::string(200, 'a'), "ok", "ok", "x is too large"},
        {std::string(201, 'a'), "x is invalid", "ok", "x is too large"},
        {"   ", "x is invalid", "x is invalid", "x is invalid"},
        {"\u2028\u205f\u3000\u0085", "x is invalid", "x is invalid", "x is invalid"},
        {"a\tb", "x is invalid", "ok", "ok"},
        {"a\u0085b", "x is invalid", "ok", "ok"},
        {"a\x7f", "x is invalid", "ok", "ok"},
        {" a ", "ok", "ok", "ok"},
        {"\u200b", "ok", "ok", "ok"},  // zero-width space is not White_Space
        {id134, "ok", "ok", "x is too large"},
        {id202, "x is invalid", "ok", "x is too large"},
        {std::string(10000, 'a'), "x is invalid", "ok", "x is too large"},
        {std::string(10001, 'a'), "x is invalid", "x is invalid", "x is invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message(validate_identifier(c.value, "x")), c.identifier) << c.value.size();
        // At 10001 bytes the bounded check also answers "is invalid" rather than "is too large",
        // so the required-text rule is applied before the caller's own bound.
        EXPECT_EQ(message(validate_required_text(c.value, "x")), c.required) << c.value.size();
        EXPECT_EQ(message(validate_bounded_text(c.value, "x", 100)), c.bounded_100)
            << c.value.size();
    }
    // The limit is inclusive: exactly 10000 bytes pass.
    EXPECT_EQ(message(validate_bounded_text(std::string(10000, 'a'), "x", 10000)), "ok");
    // Optional text skips the rule against empty values: an absent or empty one passes even with a
    // limit of 0, while the byte limit still holds for what is given.
    EXPECT_EQ(message(validate_optional_text(std::nullopt, "x", 0)), "ok");
    EXPECT_EQ(message(validate_optional_text(std::string(), "x", 0)), "ok");
    EXPECT_EQ(message(validate_optional_text(std::string("ab"), "x", 1)), "x is too large");
    EXPECT_EQ(message(validate_allowed_value("Active", {"Active"}, "status")), "ok");
    // Allowed values match exactly; neither case nor surrounding spaces are normalized.
    for (const char* near : {"active", "Active ", " Active"})
        EXPECT_EQ(message(validate_allowed_value(near, {"Active"}, "status")), "status is invalid");
    EXPECT_EQ(message(expect_single_row(1, "matter")), "ok");
    // Two affected rows are refused just like none, both as the entity not being found.
    for (std::int64_t n : {0, 2}) {
        auto r = expect_single_row(n, "matter");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), not_found("matter"));
    }
}

TEST(HandlerRules, BoundedJsonTextIsCompactSortedAndLimitedInBytes) {
    Json value = {{"zeta", 1}, {"alpha", "x"}, {"mid", {{"b", 2.5}, {"a", nullptr}}}};
    auto text = bounded_json_text(value, "metadata", 1000);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), R"({"alpha":"x","mid":{"a":null,"b":2.5},"zeta":1})");

    // The two quotes count towards the limit: 1022 + 2 is exactly 1024 and passes, 1023 + 2 is
    // 1025 and does not.
    const Json exact = std::string(1022, 'a');  // with its quotes: 1024 bytes
    EXPECT_TRUE(bounded_json_text(exact, "secondary event payload", 1024).ok());
    auto over = bounded_json_text(Json(std::string(1023, 'a')), "secondary event payload", 1024);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "secondary event payload is too large");
    // The byte 0xff never occurs in UTF-8, so this string has no valid JSON text and is reported
    // as invalid, not as too large.
    auto invalid = bounded_json_text(Json(std::string("\xff")), "metadata", 1024);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().text, "metadata is invalid");
}

TEST(RevisionHelpers, ReadRaiseAndIdentityOnAMigratedWorkspace) {
    Workspace w;
    auto id = new_prefixed_id(w.db(), "event");
    ASSERT_TRUE(id.ok());
    // The prefix "event:" takes 6 characters and 32 lowercase hex digits follow, hence 38 and the
    // search from offset 6.
    ASSERT_EQ(id.value().size(), 38u);
    EXPECT_EQ(id.value().substr(0, 6), "event:");
    EXPECT_EQ(id.value().find_first_not_of("0123456789abcdef", 6), std::string::npos);

    EXPECT_EQ(read_workspace_uuid(w.db()).value(), kWorkspaceUuid);
    // The two readers differ on a scope without a counter: this one gives 0, while
    // current_scope_revision fails with a missing scope.
    EXPECT_EQ(read_scope_revision(w.db(), "matter", "m404").value(), 0);
    auto missing = current_scope_revision(w.db(), {"matter", "m404"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), not_found("scope"));

    const Scope workspace{"workspace", kWorkspaceUuid};
    // Read rather than assumed, so the checks hold whatever revision the migrations leave behind.
    const std::int64_t before = current_scope_revision(w.db(), workspace).value();
    EXPECT_EQ(bump_scope_revision(w.db(), workspace, before).value(), before + 1);
    // A raise from a value the counter no longer holds changes nothing and reports that value.
    auto stale = bump_scope_revision(w.db(), workspace, before);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), revision_conflict(before));
    EXPECT_EQ(read_scope_revision(w.db(), "workspace", kWorkspaceUuid).value(), before + 1);

    // Removed last, because the identity check above needs this row. Its absence counts as a
    // persistence error, not as something not found.
    ASSERT_TRUE(w.db().exec("DELETE FROM app_settings WHERE key='__pelmiran_workspace_uuid'").ok());
    auto gone = read_workspace_uuid(w.db());
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), persistence_error());
}

}  // namespace
}  // namespace pelmiran::repositories
