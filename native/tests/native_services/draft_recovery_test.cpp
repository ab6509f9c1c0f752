// Draft recovery checkpoints: limits, ownership by matter, replace, load, remove, cascade.
#include "native_services/draft_recovery.h"

#include <gtest/gtest.h>

#include <regex>

#include "native_services/service_workspace.h"

namespace pelmiran {
namespace {

using testing::ServiceWorkspace;
namespace fs = std::filesystem;

// Each test gets its own ServiceWorkspace, where the window "main" is already approved for
// ws.path. A save or load made through these helpers therefore passes the approval step and
// differs only in matter, key and text.
class DraftRecovery : public ::testing::Test {
  protected:
    // The matters have to exist first, because a checkpoint for an unknown one is refused, as m-9
    // shows in the last test. A failure inside exec is fatal, so gtest then skips the test body.
    void SetUp() override {
        ws.exec("INSERT INTO matters(id,name) VALUES('m-1','One'),('m-2','Two')");
    }

    Result<Json> save(std::string_view matter, std::string_view key, std::string_view title,
                      std::string_view content) {
        return save_draft_recovery(*ws.state, ws.keys, "main",
                                   {ws.path, matter, key, title, content});
    }
    Result<Json> load(std::string_view matter, std::string_view key) {
        return load_draft_recovery(*ws.state, ws.keys, "main", {ws.path, matter, key, {}, {}});
    }

    ServiceWorkspace ws;
};

TEST_F(DraftRecovery, ByteLimitsAreCheckedBeforeTheWorkspaceIsOpened) {
    std::string three_byte_title;
    // Stays under 500 when counted in characters but passes it in bytes, so its refusal proves
    // that the limit counts bytes.
    for (int i = 0; i < 200; ++i) three_byte_title += "\xE0\xA4\x85";  // 200 characters, 600 bytes
    // The first row sits exactly on all three limits. The next refused rows each exceed a single
    // limit by one byte, so a failure points at that field's check.
    struct Case {
        std::string key, title, content;
        bool fits;
    } cases[] = {
        {std::string(500, 'k'), std::string(500, 't'), std::string(1'500'000, 'c'), true},
        {"", "", "", true},
        {std::string(501, 'k'), "t", "c", false},
        {"k", std::string(501, 't'), "c", false},
        {"k", "t", std::string(1'500'001, 'c'), false},
        {"k", three_byte_title, "c", false},
    };
    // Never approved for "main", so even a request that fits fails here, and the error text tells
    // how far the call got.
    testing::TempDir unapproved;
    for (const auto& c : cases) {
        auto r =
            save_draft_recovery(*ws.state, ws.keys, "main",
                                {unapproved.path().string(), "m-1", c.key, c.title, c.content});
        ASSERT_FALSE(r.ok());
        if (c.fits) {
            // Within the limits the call goes on to the approval check, which refuses.
            EXPECT_NE(r.error(), "Draft recovery checkpoint exceeds the local storage limit");
            // The same values succeed in the approved workspace, so the refusal above came from
            // the folder and not from the sizes.
            EXPECT_TRUE(save("m-1", c.key, c.title, c.content).ok());
        } else {
            EXPECT_EQ(r.error(), "Draft recovery checkpoint exceeds the local storage limit");
        }
    }
    EXPECT_FALSE(fs::exists(unapproved.path() / "veyrun_matter.db"));
}

TEST_F(DraftRecovery, SaveReplaceLoadAndRemove) {
    auto first = save("m-1", "pad:m-1", "Draft", "first");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(std::regex_match(first.value()["savedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    auto second = save("m-1", "pad:m-1", "Draft 2", "second");
    ASSERT_TRUE(second.ok()) << second.error();
    // Same matter and key, so the second save replaced the row instead of adding one.
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM draft_recovery"), 1);

    auto loaded = load("m-1", "pad:m-1");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Comparing the whole text also catches an extra field or a changed key order.
    EXPECT_EQ(json_text(loaded.value()), R"({"content":"second","savedAt":")" +
                                             second.value()["savedAt"].get<std::string>() +
                                             R"(","title":"Draft 2"})");

    // A missing checkpoint is a success holding null, not an error.
    EXPECT_EQ(load("m-1", "nothing").value(), Json(nullptr));
    auto removed =
        remove_draft_recovery(*ws.state, ws.keys, "main", {ws.path, "m-1", "pad:m-1", {}, {}});
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value(), Json(nullptr));
    EXPECT_EQ(load("m-1", "pad:m-1").value(), Json(nullptr));
    // Removing what is already gone succeeds too, so a caller may repeat it.
    EXPECT_EQ(remove_draft_recovery(*ws.state, ws.keys, "main", {ws.path, "m-1", "pad:m-1", {}, {}})
                  .value(),
              Json(nullptr));
}

TEST_F(DraftRecovery, AScopeKeyBelongsToOneMatter) {
    ASSERT_TRUE(save("m-1", "copilot", "Mine", "kept").ok());

    // The key "copilot" is already held by m-1, so this save neither overwrites that row nor adds
    // a second one.
    auto other = save("m-2", "copilot", "Theirs", "lost");
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "Query returned no rows");
    EXPECT_EQ(load("m-2", "copilot").value(), Json(nullptr));
    EXPECT_EQ(load("m-1", "copilot").value()["content"], "kept");

    // Removing under the wrong matter leaves the checkpoint.
    ASSERT_TRUE(
        remove_draft_recovery(*ws.state, ws.keys, "main", {ws.path, "m-2", "copilot", {}, {}})
            .ok());
    EXPECT_EQ(load("m-1", "copilot").value()["title"], "Mine");

    auto missing = save("m-9", "pad", "t", "c");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Draft recovery requires an existing active matter");
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM draft_recovery WHERE scope_key='pad'"), 0);

    // Deleting the matter takes its checkpoint along, and the load answers null as for a key never
    // saved.
    ws.exec("DELETE FROM matters WHERE id='m-1'");
    EXPECT_EQ(load("m-1", "copilot").value(), Json(nullptr));
}

}  // namespace
}  // namespace pelmiran
