// Artefacts, versions, reviews and matter-intelligence bundles through the headless runner, on a
// real encrypted workspace keyed through the session's Secret Service, with every row read
// back by a SQLCipher connection of the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::envelope;
using testing::repository_call;
using testing::RunnerSession;

// Gives the test its own temporary folder and workspace. Commands go through the runner with send,
// and their effects are read with rows over a separate connection, so an answer is checked against
// what was really stored.
class ArtefactCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The workspace key is kept in the Secret Service, which is reached over the session bus.
        // A skip in SetUp also keeps the test body from running.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "ws");
        // The runner's answer to allow_workspace_path is compared with this text, so links in the
        // temporary path are resolved first.
        ws = fs::canonical(dir / "ws").string();
    }

    // Sends the payload under the matter's scope at its current revision.
    Json send(RunnerSession& runner, const std::string& matter, const std::string& entity,
              Json payload) {
        // matterDelete names its matter in `id`; the other payloads sent here need matter_id.
        if (payload["type"] != "matterDelete") payload["matter_id"] = matter;
        // Read afresh for each command, because earlier commands raise it. A matter without a
        // revision row gives -1, which keeps the result a number where a missing row would give
        // null.
        const std::int64_t revision =
            rows("SELECT ifnull((SELECT revision FROM domain_revisions WHERE scope_id='" + matter +
                 "'),-1)")
                .get<std::int64_t>();
        // The counter makes the command ids c1, c2 and so on, so that no two sends share one.
        return runner.call(
            repository_call(ws, envelope("c" + std::to_string(++sent), "matter", matter, entity,
                                         revision, std::move(payload))));
    }
    // A refused command is recorded as a failure with its full answer, and null is returned in
    // place of the data.
    Json data_of(const Json& answer) {
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return answer.contains("ok") ? answer["ok"]["data"] : Json();
    }
    // The query's single value (rows joined by the SQL itself), read by the test's own client.
    Json rows(const std::string& sql) {
        // Opened for each query and let go at the end of it, so no connection of the test stays
        // open while the runner writes.
        Database d = testing::open_direct_workspace(ws);
        auto st = d.prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        // Null stands for a query that fails to prepare, for a failed step and for no row, as well
        // as for an SQL NULL.
        if (!st.ok()) return nullptr;
        auto row = st->step();
        if (!row.ok() || !row.value()) return nullptr;
        // The column type decides the JSON type: a plain count compares with a number such as 1,
        // while values joined with || are text and compare with a string.
        if (st->column_type(0) == SQLITE_INTEGER) return st->column_int64(0);
        return st->column_text_opt(0) ? Json(st->column_text(0)) : Json();
    }
    // The workspace's own id, which is the scope id for commands on the workspace. The folder
    // starts out empty, so this file can be read only after the runner has set the workspace up.
    std::string uuid() {
        std::ifstream in(fs::path(ws) / ".veyrun-workspace.json");
        return parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
            .value()["workspaceUuid"]
            .get<std::string>();
    }

    testing::TempDir dir;
    std::string ws;
    int sent = 0;
};

// The general answer for a failure in storage, which carries no detail of the cause.
const Json kPersistence = {
    {"error",
     {{"code", "PERSISTENCE_ERROR"}, {"message", "The local repository operation failed"}}}};

TEST_F(ArtefactCommands, DraftsReviewsBundlesAndMatterRemoval) {
    RunnerSession runner(dir.path(), /*memory_keystore=*/false);
    ASSERT_EQ(runner.call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
              Json({{"ok", ws}}));
    ASSERT_TRUE(runner.call({{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}})
                    .contains("ok"));
    // Creating a matter raises the workspace revision by one, so m1 is sent at revision 0 and m2
    // at 1.
    std::int64_t workspace_revision = 0;
    for (const char* m : {"m1", "m2"}) {
        const Json created = runner.call(repository_call(
            ws, envelope(std::string("create-") + m, "workspace", uuid(), m, workspace_revision++,
                         {{"type", "matterCreate"}, {"id", m}, {"name", "State v. Rao"}})));
        ASSERT_TRUE(created.contains("ok")) << created.dump();
    }

    // Ensure twice: one artefact, created once, its first title kept.
    const Json first = data_of(send(
        runner, "m1", "m1", {{"type", "artefactEnsureDefaultLegalDraft"}, {"title", "Plaint"}}));
    EXPECT_EQ(first["created"], true);
    // The id is chosen by the runner, so it is taken from the answer for the commands that follow.
    const std::string draft = first["id"];
    EXPECT_EQ(data_of(send(runner, "m1", "m1",
                           {{"type", "artefactEnsureDefaultLegalDraft"}, {"title", "Ignored"}})),
              (Json{{"created", false}, {"id", draft}}));
    EXPECT_EQ(rows("SELECT title||'|'||kind FROM artefacts WHERE id='" + draft + "'"),
              "Plaint|legal-draft");

    const Json saved = data_of(send(runner, "m1", draft,
                                    {{"type", "artefactVersionSave"},
                                     {"artefact_id", draft},
                                     {"title", "Plaint, second draft"},
                                     {"content", "<p>The\u00a0plaintiff  states</p>"},
                                     {"content_format", "html"},
                                     {"metadata", {{"source", "pad"}, {"autosave", false}}}}));
    const std::string version = saved["id"];
    // Version numbers start at 1 within the artefact.
    EXPECT_EQ(saved["versionNumber"], 1);
    // The three words are The, plaintiff and states: the tags do not count, the no-break space
    // parts two words, and the double space adds none.
    EXPECT_EQ(saved["wordCount"], 3);
    EXPECT_EQ(rows("SELECT content_hash FROM artefact_versions WHERE id='" + version + "'"),
              saved["contentHash"]);
    // The metadata is stored with its keys in sorted order, although source was written first
    // above.
    EXPECT_EQ(rows("SELECT metadata_json FROM artefact_versions WHERE id='" + version + "'"),
              R"({"autosave":false,"source":"pad"})");
    // Saving a version also gives the artefact the new title and makes that version its current
    // one.
    EXPECT_EQ(rows("SELECT title||'|'||current_version_id FROM artefacts WHERE id='" + draft + "'"),
              "Plaint, second draft|" + version);

    ASSERT_TRUE(data_of(send(runner, "m1", "r1",
                             {{"type", "reviewSubmit"},
                              {"id", "r1"},
                              {"artefact_version_id", version},
                              {"findings", Json::array()},
                              {"note", ""}}))
                    .is_object());
    // The decision has an id of its own, d1, and points to the submitted review r1. The approval
    // made with it hangs on d1, as the query below shows.
    const Json decided = data_of(send(runner, "m1", "d1",
                                      {{"type", "reviewDecide"},
                                       {"id", "d1"},
                                       {"review_id", "r1"},
                                       {"artefact_version_id", version},
                                       {"status", "approved"},
                                       {"decided_by", "senior"},
                                       {"note", "Fit to file"}}));
    EXPECT_EQ(rows("SELECT id FROM approvals WHERE review_id='d1'"), decided["approvalId"]);
    // A new id and another status do not help: r1 was decided by d1, and a review takes one
    // decision.
    EXPECT_EQ(
        send(runner, "m1", "d2",
             {{"type", "reviewDecide"},
              {"id", "d2"},
              {"review_id", "r1"},
              {"artefact_version_id", version},
              {"status", "rejected"},
              {"decided_by", "senior"},
              {"note", ""}}),
        Json({{"error",
               {{"code", "VALIDATION_ERROR"}, {"message", "review has already been decided"}}}}));

    // A bundle in m2, then the same digest in m1.
    const std::string digest = "sha256:" + std::string(64, '7');
    // Sends the same bundle for the given matter, with the digest as the entity.
    auto bundle = [&](const std::string& matter) {
        return send(runner, matter, digest,
                    {{"type", "matterIntelligenceBundlePersist"},
                     {"bundle_digest", digest},
                     {"title", "Matter intelligence"},
                     {"content", "Issues: bail"},
                     {"metadata", {{"bundleDigest", digest}, {"components", Json::array()}}},
                     {"created_by", nullptr}});
    };
    const Json persisted = data_of(bundle("m2"));
    EXPECT_EQ(persisted["created"], true);
    const std::int64_t m2_revision =
        rows("SELECT revision FROM domain_revisions WHERE scope_id='m2'").get<std::int64_t>();
    // The repeated bundle must give the first answer with nothing but `created` changed, so the
    // ids in it stay the same.
    Json again = persisted;
    again["created"] = false;
    EXPECT_EQ(data_of(bundle("m2")), again);
    // A repeat writes nothing, so the matter's revision stays where it was.
    EXPECT_EQ(rows("SELECT revision FROM domain_revisions WHERE scope_id='m2'"), m2_revision);
    // The stored ids are built from the digest and not from the matter, so the same digest in m1
    // meets the rows that m2 already has.
    EXPECT_EQ(bundle("m1"), kPersistence);
    // The one artefact is the draft from above; the failed bundle left none behind.
    EXPECT_EQ(rows("SELECT count(*) FROM artefacts WHERE matter_id='m1'"), 1);
    EXPECT_EQ(rows("SELECT group_concat(artefact_version_id||'|'||review_id) FROM "
                   "matter_intelligence_bundles"),
              "matter-intelligence-version:" + std::string(64, '7') +
                  "|matter-intelligence-review:" + std::string(64, '7'));

    // The matter with the approved review goes with all its rows; the one with a bundle stays,
    // and its refusal says why.
    auto remove = [&](const std::string& matter) {
        return send(runner, matter, matter, {{"type", "matterDelete"}, {"id", matter}});
    };
    EXPECT_TRUE(remove("m1").contains("ok"));
    // Four counts joined into one text, one digit for each, so 0000 means that artefacts,
    // versions, reviews and approvals are gone.
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM artefacts WHERE matter_id='m1')||"
                   "(SELECT count(*) FROM artefact_versions WHERE artefact_id='" +
                   draft +
                   "')||"
                   "(SELECT count(*) FROM reviews WHERE id IN ('r1','d1'))||"
                   "(SELECT count(*) FROM approvals)"),
              "0000");
    EXPECT_EQ(remove("m2"),
              Json({{"error",
                     {{"code", "VALIDATION_ERROR"},
                      {"message",
                       "This matter has AI run records, which are kept for their audit "
                       "trail, so it cannot be deleted. Archive it instead."}}}}));
    // What is left belongs to m2: the matter and its artefact, version, review and bundle, one of
    // each. The refused removal took nothing away.
    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM matters)||(SELECT count(*) FROM artefacts)||"
                   "(SELECT count(*) FROM artefact_versions)||(SELECT count(*) FROM reviews)||"
                   "(SELECT count(*) FROM matter_intelligence_bundles)"),
              "11111");
}

}  // namespace
}  // namespace pelmiran
