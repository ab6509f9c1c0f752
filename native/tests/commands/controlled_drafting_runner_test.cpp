// controlledDraftingProposalPersist through the headless runner on a real encrypted workspace
// keyed through the session's Secret Service: the base legal draft made by the real commands,
// the run outbox row written by the test's own SQLCipher client (no command writes it yet),
// the proposal verified against a bundle file holding the test's runtime key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/drafting_fixture.h"
#include "support/invoke_runner.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::DraftingFixture;
using testing::envelope;
using testing::repository_call;

#ifdef PELMIRAN_TEST_HOOKS
class ControlledDraftingRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "ws");
        ws = fs::canonical(dir / "ws").string();
    }
    Json allow() const { return {{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}; }
    // The query's single text or integer, read by the test's own client.
    Json row(const std::string& sql) {
        Database d = testing::open_direct_workspace(ws);
        auto st = d.prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        if (!st.ok()) return nullptr;
        auto next = st->step();
        if (!next.ok() || !next.value()) return nullptr;
        if (st->column_type(0) == SQLITE_INTEGER) return st->column_int64(0);
        return st->column_text_opt(0) ? Json(st->column_text(0)) : Json();
    }
    std::int64_t revision() {
        return row("SELECT revision FROM domain_revisions WHERE scope_id='m1'").get<std::int64_t>();
    }
    Json proposal(const std::string& id, std::int64_t expected, Json payload) {
        const std::string request = payload["desktop_request_id"];
        return repository_call(ws, envelope(id, "matter", "m1", request, expected, payload));
    }

    testing::TempDir dir;
    std::string ws;
};

TEST_F(ControlledDraftingRunner, ProposalPersistedAndReplayed) {
    const std::string content = "<p>The applicant &amp; his surety</p><p>Grounds follow</p>";
    std::string artefact, base_version;
    {
        testing::RunnerSession runner(dir.path(), /*memory_keystore=*/false);
        ASSERT_EQ(runner.call(allow()), Json({{"ok", ws}}));
        ASSERT_TRUE(
            runner.call({{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}})
                .contains("ok"));
        std::ifstream in(fs::path(ws) / ".veyrun-workspace.json");
        const std::string uuid = parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
                                     .value()["workspaceUuid"];
        ASSERT_TRUE(runner
                        .call(repository_call(ws, envelope("create", "workspace", uuid, "m1", 0,
                                                           {{"type", "matterCreate"},
                                                            {"id", "m1"},
                                                            {"name", "State v. Rao"}})))
                        .contains("ok"));
        const Json ensured =
            runner.call(repository_call(ws, envelope("ensure", "matter", "m1", "m1", 0,
                                                     testing::ensure_legal_draft_payload("m1"))));
        artefact = ensured["ok"]["data"]["id"];
        const Json saved = runner.call(
            repository_call(ws, envelope("save", "matter", "m1", artefact, 1,
                                         testing::base_version_payload("m1", artefact, content))));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        base_version = saved["ok"]["data"]["id"];
    }

    DraftingFixture fixture({"m1", artefact, base_version, content});
    const testing::DraftingSet set = fixture.make();
    {
        Database d = testing::open_direct_workspace(ws);
        fixture.write_outbox(d, set);
    }
    const Json payload = fixture.payload(set);
    const std::int64_t before = revision();

    // The built-in bundle trusts no key of this test.
    auto out = testing::run_invoke(dir, {allow(), proposal("p0", before, payload)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], Json({{"error",
                             {{"code", "VALIDATION_ERROR"},
                              {"message", "drafting authorization signature is untrusted"}}}}));

    std::ofstream(dir / "bundle.json") << testing::bundle_text({fixture.runtime.entry()});
    Json changed = payload;
    changed["result_bytes"].push_back(32);
    out = testing::run_invoke(
        dir,
        {allow(), proposal("p1", before, payload), proposal("p2", before + 1, payload),
         proposal("p3", before + 1, changed)},
        "--trust-bundle '" + (dir / "bundle.json").string() + "'");
    ASSERT_EQ(out.size(), 4u);
    ASSERT_TRUE(out[1].contains("ok")) << out[1].dump();
    const std::string digits = set.result["resultDigest"].get<std::string>().substr(7);
    const std::string version = "controlled-draft-version:" + digits;
    const std::string html = testing::expected_candidate_html(set.result["sections"]);
    EXPECT_EQ(out[1]["ok"]["data"], (Json{{"artefactId", artefact},
                                          {"artefactVersionId", version},
                                          {"contentHash", sha256_hex(html)},
                                          {"created", true},
                                          {"reviewId", "controlled-draft-review:" + digits}}));
    EXPECT_EQ(out[1]["ok"]["commandId"], "p1");
    EXPECT_EQ(out[2], out[1]);
    EXPECT_EQ(out[3]["error"]["message"],
              "controlled drafting semantic replay conflicts with original payload");

    EXPECT_EQ(row("SELECT current_version_id FROM artefacts WHERE id='" + artefact + "'"),
              base_version);
    const std::string where = " FROM artefact_versions WHERE id='" + version + "'";
    EXPECT_EQ(row("SELECT content" + where), html);
    EXPECT_EQ(row("SELECT title" + where), "Controlled draft 2026-01-05T10:00:00Z");
    EXPECT_EQ(row("SELECT content_hash" + where), sha256_hex(html));
    // The rendering has ASCII blanks only: its words are the runs between single blanks.
    std::int64_t words = 0;
    for (std::size_t i = 0; i < html.size(); ++i)
        words += html[i] != ' ' && (i == 0 || html[i - 1] == ' ') ? 1 : 0;
    EXPECT_EQ(row("SELECT word_count" + where), words);
    EXPECT_EQ(parse_json(row("SELECT metadata_json" + where).get<std::string>()).value(),
              fixture.expected_metadata(set));
    EXPECT_EQ(row("SELECT payload_digest FROM controlled_drafting_proposals"),
              testing::digest_of(payload));
    EXPECT_EQ(revision(), before + 1);
}
#endif

}  // namespace
}  // namespace pelmiran
