// The page's memory in the workspace database: Copilot conversations per matter (checked,
// replaced whole, pruned, refused for another matter, gone with the matter, carried by a
// backup), the recent searches and the audit trail.
#include "native_services/workspace_memory.h"

#include <gtest/gtest.h>

#include "db/encrypted_file.h"
#include "native_services/database.h"
#include "native_services/service_workspace.h"
#include "workspace/keys.h"

namespace pelmiran {
namespace {

using testing::ServiceWorkspace;
namespace fs = std::filesystem;

// Turn ids are built from the conversation id, so "c-1" gives "c-1:user:1" and "c-1:copilot:1".
// The backup test finds its turn by that id, and the replacement test adds "c-1:user:2" in the
// same pattern.
Json conversation(std::string id, std::string question, std::string answer = "Answer") {
    return {{"id", id},
            {"title", "Bail in " + id},
            {"updated_at", "2026-12-01T10:00:00.000Z"},
            {"state", {{"status", "completed"}, {"stage", "Completed"}}},
            {"turns",
             {{{"id", id + ":user:1"}, {"role", "user"}, {"content", question}},
              {{"id", id + ":copilot:1"}, {"role", "copilot"}, {"content", answer}}}}};
}

// GoogleTest builds a new fixture object for each test, so ws starts afresh and no test sees rows
// saved by another. The wrappers below pass the same state, keys and path; a test calls the
// service directly when it needs a different folder or wants to look at a failure of the listing.
class WorkspaceMemory : public ::testing::Test {
  protected:
    // Two matters are needed to show that one cannot read, overwrite or delete the other's
    // conversations. "m-9" is left out on purpose: the tests use it as the unknown matter.
    void SetUp() override {
        ws.exec("INSERT INTO matters(id,name) VALUES('m-1','One'),('m-2','Two')");
    }
    Result<Json> save(std::string_view matter, const Json& c) {
        return save_copilot_conversation(*ws.state, ws.keys, "main", ws.path, matter, c);
    }
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and a null Json comes back. Null differs from an empty array, so the callers'
    // comparisons with Json::array() fail too.
    Json list(std::string_view matter) {
        auto r = list_copilot_conversations(*ws.state, ws.keys, "main", ws.path, matter);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? r.value() : Json();
    }
    // A pointer to an id removes that one conversation; a null pointer removes all those of the
    // matter.
    Result<Json> remove(std::string_view matter, const std::string* id) {
        return delete_copilot_conversations(*ws.state, ws.keys, "main", ws.path, matter, id);
    }

    ServiceWorkspace ws;
};

TEST_F(WorkspaceMemory, AConversationIsKeptWholeAndReplacedWhole) {
    ASSERT_TRUE(save("m-1", conversation("c-1", "Is bail likely?")).ok());
    ASSERT_TRUE(save("m-1", conversation("c-2", "Second")).ok());
    // The same id with three turns instead of two, another answer and another stage: saving it has
    // to replace the earlier c-1, not sit beside it.
    Json longer = conversation("c-1", "Is bail likely?", "Yes");
    longer["turns"].push_back({{"id", "c-1:user:2"}, {"role", "user"}, {"content", "ज़मानत ₹"}});
    longer["state"]["stage"] = "Ready";
    auto saved = save("m-1", longer);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(saved.value()["saved_at"].get<std::string>().empty());

    Json kept = list("m-1");
    ASSERT_EQ(kept.size(), 2u);
    // The last saved comes first, exactly as it was given.
    EXPECT_EQ(kept[0], longer);
    EXPECT_EQ(kept[1]["id"], "c-2");
    EXPECT_EQ(list("m-2"), Json::array());
    // Five is the 3 turns of the new c-1 plus the 2 of c-2. If the replaced turns had stayed
    // behind, there would be more.
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM copilot_turns"), 5);
}

TEST_F(WorkspaceMemory, BadInputIsRefusedAndChangesNothing) {
    ASSERT_TRUE(save("m-1", conversation("c-1", "Mine")).ok());
    const Json before = list("m-1");

    // The conversation starts with two turns, so adding the full limit again ends two over it.
    Json many = conversation("c-3", "q");
    for (std::size_t i = 0; i < kMaxConversationTurns; ++i)
        many["turns"].push_back(many["turns"][0]);
    Json bad_role = conversation("c-3", "q");
    bad_role["turns"][0]["role"] = "system";
    Json no_state = conversation("c-3", "q");
    no_state.erase("state");
    // Nine further turns of 1,000,000 bytes bring the text above 9,000,000 bytes, spread over
    // several turns instead of sitting in one.
    Json total = conversation("c-3", "q");
    for (int i = 0; i < 9; ++i)
        total["turns"].push_back(
            {{"id", "t"}, {"role", "copilot"}, {"content", std::string(1'000'000, 'a')}});
    // The last row reuses the id c-1, which m-1 already holds. Saving it under m-2 has to be
    // refused, as it would otherwise take over or overwrite m-1's conversation.
    struct Case {
        const char* name;
        std::string matter;
        Json conversation;
        std::string error;
    } cases[] = {
        {"an oversize turn", "m-1", conversation("c-3", std::string(kMaxTurnContentBytes + 1, 'q')),
         std::string(kConversationTooLargeText)},
        {"an oversize whole", "m-1", total, std::string(kConversationTooLargeText)},
        {"too many turns", "m-1", many, std::string(kConversationTooLargeText)},
        {"an unknown role", "m-1", bad_role,
         "The conversation could not be kept: a turn has an unknown role."},
        {"no state", "m-1", no_state, "The conversation could not be kept: its state is missing."},
        {"an unknown matter", "m-9", conversation("c-3", "q"), std::string(kMatterNotFoundText)},
        {"another matter's conversation", "m-2", conversation("c-1", "Theirs"),
         std::string(kConversationOfAnotherMatterText)},
    };
    for (const auto& c : cases) {
        auto r = save(c.matter, c.conversation);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(list("m-1"), before);
    EXPECT_EQ(list("m-2"), Json::array());
    // Counting the whole table also catches a row stored under a matter that the two listings
    // above do not cover.
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM copilot_conversations"), 1);

    // Deleting by id checks the owner as well: m-2 gets the refusal for another matter's
    // conversation, not a quiet success that removed nothing.
    const std::string theirs = "c-1";
    auto removed = remove("m-2", &theirs);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), kConversationOfAnotherMatterText);
    // An unknown matter is an error, whereas a known one without conversations, such as m-2 above,
    // gives an empty array.
    EXPECT_FALSE(list_copilot_conversations(*ws.state, ws.keys, "main", ws.path, "m-9").ok());
    EXPECT_EQ(list("m-1"), before);

    // Limits are checked before the folder is opened: an unapproved folder is left untouched.
    testing::TempDir unapproved;
    auto r =
        save_copilot_conversation(*ws.state, ws.keys, "main", unapproved.path().string(), "m-1",
                                  conversation("c", std::string(kMaxTurnContentBytes + 1, 'q')));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kConversationTooLargeText);
    EXPECT_TRUE(fs::is_empty(unapproved.path()));
}

TEST_F(WorkspaceMemory, OldConversationsArePrunedAndDeletionFollowsTheMatter) {
    // The loop runs up to and including the limit, so it saves one conversation too many and
    // exactly one must be pruned. The later save for m-2 must not push out another of m-1's, as
    // the limit counts per matter.
    for (std::size_t i = 0; i <= kMaxConversationsPerMatter; ++i)
        ASSERT_TRUE(save("m-1", conversation("c-" + std::to_string(i), "q")).ok());
    ASSERT_TRUE(save("m-2", conversation("other", "q")).ok());
    Json kept = list("m-1");
    ASSERT_EQ(kept.size(), kMaxConversationsPerMatter);
    EXPECT_EQ(kept.back()["id"], "c-1");  // c-0, the oldest, went

    // The size check needs c-5 to be among the conversations still kept, which start at c-1, so it
    // holds only while the limit is at least 5.
    const std::string one = "c-5";
    ASSERT_TRUE(remove("m-1", &one).ok());
    EXPECT_EQ(list("m-1").size(), kMaxConversationsPerMatter - 1);
    ASSERT_TRUE(remove("m-1", nullptr).ok());
    EXPECT_EQ(list("m-1"), Json::array());
    EXPECT_EQ(list("m-2").size(), 1u);

    // The matter is deleted with plain SQL, without the service, so the conversations and their
    // turns have to be removed by the database itself. m-1's are already gone, hence zero in both
    // tables.
    ws.exec("DELETE FROM matters WHERE id='m-2'");
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM copilot_conversations"), 0);
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM copilot_turns"), 0);
}

TEST_F(WorkspaceMemory, RecentSearchesAndAuditEntries) {
    auto recents = [&] {
        return list_recent_searches(*ws.state, ws.keys, "main", ws.path).value();
    };
    ASSERT_TRUE(save_recent_searches(*ws.state, ws.keys, "main", ws.path, {"bail", "ज़मानत"}).ok());
    ASSERT_TRUE(save_recent_searches(*ws.state, ws.keys, "main", ws.path, {"writ", "bail"}).ok());
    // The second save replaced the first list instead of merging with it: the Hindi entry is gone,
    // and the order is the one given.
    EXPECT_EQ(recents(), Json({"writ", "bail"}));
    // One entry too many, one entry a byte too long, an entry that is a number, and a bare string
    // in place of a list.
    for (const Json& bad :
         {Json(std::vector<std::string>(kMaxRecentSearches + 1, "x")),
          Json({std::string(kMaxRecentSearchBytes + 1, 'x')}), Json({1}), Json("bail")})
        EXPECT_FALSE(save_recent_searches(*ws.state, ws.keys, "main", ws.path, bad).ok()) << bad;
    EXPECT_EQ(recents(), Json({"writ", "bail"}));

    Json batch = Json::array();
    // Two batches of 60 make 120 entries, listed oldest first. With a limit of 100 the first 20
    // fall away, so the list begins at e20 of the first batch and ends at e59 of the second.
    for (int i = 0; i < 60; ++i) batch.push_back({{"code", "e" + std::to_string(i)}});
    ASSERT_TRUE(append_audit_entries(*ws.state, ws.keys, "main", ws.path, batch).ok());
    ASSERT_TRUE(append_audit_entries(*ws.state, ws.keys, "main", ws.path, batch).ok());
    Json audit = list_audit_entries(*ws.state, ws.keys, "main", ws.path).value();
    ASSERT_EQ(audit.size(), kMaxAuditEntries);
    EXPECT_EQ(audit.front(), Json({{"code", "e20"}}));
    EXPECT_EQ(audit.back(), Json({{"code", "e59"}}));
    // The text alone already fills the entry limit, so the key and quotes around it take the entry
    // over. The next call fails for another reason: its entry is a string, not an object.
    Json big = {{{"code", std::string(kMaxAuditEntryBytes, 'x')}}};
    EXPECT_FALSE(append_audit_entries(*ws.state, ws.keys, "main", ws.path, big).ok());
    EXPECT_FALSE(append_audit_entries(*ws.state, ws.keys, "main", ws.path, {"text"}).ok());
    EXPECT_EQ(list_audit_entries(*ws.state, ws.keys, "main", ws.path).value().size(),
              kMaxAuditEntries);
}

TEST_F(WorkspaceMemory, ABackupCarriesTheConversations) {
    ASSERT_TRUE(save("m-1", conversation("c-1", "Kept in the backup")).ok());
    auto backup = create_database_backup(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(backup.ok()) << backup.error();
    auto key = load_workspace_key(ws.keys, ws.path);
    // Both checks are needed before the dereference below: the load can succeed and still hold no
    // key.
    ASSERT_TRUE(key.ok() && key.value());
    auto db = open_existing_database(backup.value()["backupPath"].get<std::string>());
    ASSERT_TRUE(db.ok()) << db.error();
    // The key goes in before the first query. It is the workspace's own key, so a backup is read
    // with the same key as the database it was taken from.
    ASSERT_TRUE(apply_workspace_key(db.value(), *key.value()).ok());
    EXPECT_EQ(db.value()
                  .query_text("SELECT content FROM copilot_turns WHERE turn_id='c-1:user:1'")
                  .value(),
              "Kept in the backup");
}

}  // namespace
}  // namespace pelmiran
