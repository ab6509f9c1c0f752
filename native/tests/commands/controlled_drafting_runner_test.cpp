// controlledDraftingProposalPersist through the headless runner on a real encrypted workspace
// keyed through the session's Secret Service: the base legal draft made by the real commands,
// the run outbox row written by the test's own SQLCipher client (no command writes it yet),
// the proposal verified against a bundle file holding the test's runtime key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "json/json.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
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
// Drives runner processes on one workspace folder and reads the outcome back through connections
// of the test process, so the checks see what is stored and not just what a runner answers.
// make_base has to come first: it creates the workspace, matter m1 and the base version that the
// drafting fixture is built on. The outbox row is then written straight into the database, before
// the proposal that refers to it is sent. Commands carry the matter's expected revision, which
// revision() reads from the same database.
class ControlledDraftingRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "ws");
        // canonical needs an existing folder, hence the creation just before. make_base expects
        // allow_workspace_path to answer exactly this resolved string.
        ws = fs::canonical(dir / "ws").string();
    }
    Json allow() const { return {{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}; }
    // The query's single text or integer, read by the test's own client.
    Json row(const std::string& sql) {
        // Each call opens its own connection and closes it on return, so it sees what the runner
        // has committed so far and holds no read open while the next command runs.
        Database d = testing::open_direct_workspace(ws);
        auto st = d.prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        if (!st.ok()) return nullptr;
        auto next = st->step();
        // A failed step, no row and an SQL NULL all come back as JSON null, which then fails the
        // caller's comparison with a real value. Integers stay integers, so a count compares with
        // 2 and not with "2".
        if (!next.ok() || !next.value()) return nullptr;
        if (st->column_type(0) == SQLITE_INTEGER) return st->column_int64(0);
        return st->column_text_opt(0) ? Json(st->column_text(0)) : Json();
    }
    std::int64_t revision() {
        // Matter m1 must exist by now: without its row the query gives null and get throws.
        return row("SELECT revision FROM domain_revisions WHERE scope_id='m1'").get<std::int64_t>();
    }
    // The workspace, matter m1 and its legal draft with a base version, made by the real
    // commands.
    testing::DraftingBase make_base(testing::RunnerSession& runner, const std::string& content) {
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value. A failed step is recorded and the function runs on.
        EXPECT_EQ(runner.call(allow()), Json({{"ok", ws}}));
        EXPECT_TRUE(
            runner.call({{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}})
                .contains("ok"));
        // The matter is created in the workspace's scope, whose id is the uuid in this file, so
        // the file can be read only after the commands above have set up the folder.
        std::ifstream in(fs::path(ws) / ".veyrun-workspace.json");
        const std::string uuid = parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
                                     .value()["workspaceUuid"];
        EXPECT_TRUE(runner
                        .call(repository_call(ws, envelope("create", "workspace", uuid, "m1", 0,
                                                           {{"type", "matterCreate"},
                                                            {"id", "m1"},
                                                            {"name", "State v. Rao"}})))
                        .contains("ok"));
        // Revisions count per scope: creating the matter used the workspace's 0, and the matter's
        // own count starts at 0 again. This command takes it to 1, so the save below names 1.
        const Json ensured =
            runner.call(repository_call(ws, envelope("ensure", "matter", "m1", "m1", 0,
                                                     testing::ensure_legal_draft_payload("m1"))));
        const std::string artefact = ensured["ok"]["data"]["id"];
        const Json saved = runner.call(
            repository_call(ws, envelope("save", "matter", "m1", artefact, 1,
                                         testing::base_version_payload("m1", artefact, content))));
        EXPECT_TRUE(saved.contains("ok")) << saved.dump();
        return {"m1", artefact, saved["ok"]["data"]["id"], content};
    }
    Json proposal(const std::string& id, std::int64_t expected, Json payload) {
        // The envelope's entity is read from the payload, so the two agree. The id is the
        // command's own, which lets one payload be sent again as a different command.
        const std::string request = payload["desktop_request_id"];
        return repository_call(ws, envelope(id, "matter", "m1", request, expected, payload));
    }

    testing::TempDir dir;
    std::string ws;
};

TEST_F(ControlledDraftingRunner, ProposalPersistedAndReplayed) {
    const std::string content = "<p>The applicant &amp; his surety</p><p>Grounds follow</p>";
    testing::DraftingBase base;
    {
        // The runner ends with this block, so what follows relies on what it left on disk.
        testing::RunnerSession runner(dir.path(), /*memory_keystore=*/false);
        base = make_base(runner, content);
    }
    const std::string& artefact = base.artefact_id;
    const std::string& base_version = base.version_id;

    DraftingFixture fixture(base);
    const testing::DraftingSet set = fixture.make();
    {
        // The connection closes with the block, before any runner is sent the proposal that needs
        // this row.
        Database d = testing::open_direct_workspace(ws);
        fixture.write_outbox(d, set);
    }
    const Json payload = fixture.payload(set);
    // Used for p0 and again for p1. That p1 is accepted at the same revision shows that the
    // refused p0 did not advance the matter.
    const std::int64_t before = revision();

    // The built-in bundle trusts no key of this test.
    auto out = testing::run_invoke(dir, {allow(), proposal("p0", before, payload)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], Json({{"error",
                             {{"code", "VALIDATION_ERROR"},
                              {"message", "drafting authorization signature is untrusted"}}}}));

    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the runner reads it.
    std::ofstream(dir / "bundle.json") << testing::bundle_text({fixture.runtime.entry()});
    Json changed = payload;
    // One more byte changes the payload while its request id stays the same, which makes p3 a
    // conflicting replay and not a new proposal.
    changed["result_bytes"].push_back(32);
    // If before is 2, p1 names 2 and moves the matter to 3. p2 and p3 both name 3, because a
    // replay does not advance the revision.
    out = testing::run_invoke(
        dir,
        {allow(), proposal("p1", before, payload), proposal("p2", before + 1, payload),
         proposal("p3", before + 1, changed)},
        "--trust-bundle '" + (dir / "bundle.json").string() + "'");
    ASSERT_EQ(out.size(), 4u);
    ASSERT_TRUE(out[1].contains("ok")) << out[1].dump();
    // Skips the seven characters of the "sha256:" prefix. The version and review ids are both
    // built from the remaining digits, so the same result leads to the same ids.
    const std::string digits = set.result["resultDigest"].get<std::string>().substr(7);
    const std::string version = "controlled-draft-version:" + digits;
    const std::string html = testing::expected_candidate_html(set.result["sections"]);
    EXPECT_EQ(out[1]["ok"]["data"], (Json{{"artefactId", artefact},
                                          {"artefactVersionId", version},
                                          {"contentHash", sha256_hex(html)},
                                          {"created", true},
                                          {"reviewId", "controlled-draft-review:" + digits}}));
    EXPECT_EQ(out[1]["ok"]["commandId"], "p1");
    // The whole answer is equal, including commandId "p1" and created true: the replay returns the
    // first result and not one made for p2.
    EXPECT_EQ(out[2], out[1]);
    EXPECT_EQ(out[3]["error"]["message"],
              "controlled drafting semantic replay conflicts with original payload");

    // A proposal adds a version but leaves the base version current. The signed approval in the
    // next test is what moves it.
    EXPECT_EQ(row("SELECT current_version_id FROM artefacts WHERE id='" + artefact + "'"),
              base_version);
    const std::string where = " FROM artefact_versions WHERE id='" + version + "'";
    EXPECT_EQ(row("SELECT content" + where), html);
    EXPECT_EQ(row("SELECT title" + where), "Controlled draft 2026-01-05T10:00:00Z");
    EXPECT_EQ(row("SELECT content_hash" + where), sha256_hex(html));
    // The rendering has ASCII blanks only: its words are the runs between single blanks.
    std::int64_t words = 0;
    // Counts each non-blank that starts the text or follows a blank. Tags and entities belong to
    // their run: "<p>The applicant &amp;" gives 3.
    for (std::size_t i = 0; i < html.size(); ++i)
        words += html[i] != ' ' && (i == 0 || html[i - 1] == ' ') ? 1 : 0;
    EXPECT_EQ(row("SELECT word_count" + where), words);
    // Compared as parsed JSON, so key order and spacing in the stored text do not matter.
    EXPECT_EQ(parse_json(row("SELECT metadata_json" + where).get<std::string>()).value(),
              fixture.expected_metadata(set));
    EXPECT_EQ(row("SELECT payload_digest FROM controlled_drafting_proposals"),
              testing::digest_of(payload));
    // Of the four proposals sent, p1 alone moved the matter.
    EXPECT_EQ(revision(), before + 1);
}
// The whole chain on one runner trusting the test's runtime and approval keys: a proposal, the
// plain decision refused, the signed approval and its replay, export authorizations, and the
// one-time consumption to a save-dialog grant with its three refusals.
TEST_F(ControlledDraftingRunner, SignedApprovalExportAndOneTimeConsumption) {
    const std::string content = "<p>Grounds for bail</p>";
    // Built without a base, because its keys must be in the bundle file before the runner starts,
    // while the base exists only once that runner has made it. reset() supplies it afterwards.
    DraftingFixture fixture;
    std::ofstream(dir / "bundle.json")
        << testing::bundle_text({fixture.runtime.entry(), fixture.approver.entry()});
    testing::RunnerSession runner(dir.path(), /*memory_keystore=*/false,
                                  (dir / "bundle.json").string());
    fixture.reset(make_base(runner, content));
    // This has to come before make(), which builds the set that the later payloads and receipts
    // are taken from.
    fixture.result["authorities"][0]["verificationStatus"] = "verified";
    const std::string& artefact = fixture.base.artefact_id;
    const testing::DraftingSet set = fixture.make();
    {
        Database d = testing::open_direct_workspace(ws);
        fixture.write_outbox(d, set);
    }
    // Reads the revision afresh for each command, so a refusal below is not a mere revision
    // conflict and the steps need no count of which commands advanced the matter.
    auto send = [&](const std::string& id, const std::string& entity, const Json& payload) {
        return runner.call(
            repository_call(ws, envelope(id, "matter", "m1", entity, revision(), payload)));
    };
    const std::string version = DraftingFixture::proposal_version(set);
    const std::string review = DraftingFixture::proposal_review(set);
    const std::string html = testing::expected_candidate_html(set.result["sections"]);

    ASSERT_TRUE(send("p1", fixture.desktop_request_id, fixture.payload(set)).contains("ok"));
    EXPECT_EQ(row("SELECT current_version_id FROM artefacts"), fixture.base.version_id);
    EXPECT_EQ(send("decide", review, fixture.plain_approval(set))["error"]["message"],
              "controlled drafting approval requires an authenticated external authorization "
              "policy");

    const Json receipt = fixture.approval_receipt(set, "receipt-1");
    auto approve = [&](const std::string& id, const Json& r) {
        return send(
            id, version,
            {{"type", "controlledDraftingApprove"}, {"matter_id", "m1"}, {"approval_receipt", r}});
    };
    const Json approved = approve("a1", receipt);
    ASSERT_TRUE(approved.contains("ok")) << approved.dump();
    EXPECT_EQ(approved["ok"]["data"], (Json{{"artefactId", artefact},
                                            {"artefactVersionId", version},
                                            {"decision", "approved"},
                                            {"receiptId", "receipt-1"}}));
    EXPECT_EQ(row("SELECT current_version_id FROM artefacts"), version);
    // Joining the columns checks them in one read. In SQL a NULL in any of them makes the whole
    // text NULL, so a missing value fails the comparison too.
    EXPECT_EQ(row("SELECT status||'|'||decision_of_review_id||'|'||reviewer_id FROM reviews "
                  "WHERE id='controlled-decision:receipt-1'"),
              "approved|" + review + "|partner-1");
    // Closes the chain: the approval points to the decision, and the decision to the proposal's
    // review.
    EXPECT_EQ(row("SELECT review_id||'|'||artefact_version_id FROM approvals WHERE "
                  "id='controlled-approval:receipt-1'"),
              "controlled-decision:receipt-1|" + version);
    EXPECT_EQ(row("SELECT payload_digest FROM controlled_approval_receipts WHERE "
                  "receipt_id='receipt-1'"),
              testing::digest_of(receipt));
    // Semantic replay: the same receipt answers the first result, a changed one conflicts.
    EXPECT_EQ(approve("a2", receipt), approved);
    Json changed = receipt;
    changed["decision"] = "rejected";
    EXPECT_EQ(approve("a3", changed)["error"]["message"],
              "controlled drafting semantic replay conflicts with original payload");

    // content_hash carries the "sha256:" prefix here, though the version row stores bare hex.
    // output_bytes is sent empty, yet the stored capability is later found to hold the full page,
    // so the application fills it in.
    const Json authorization = {{"type", "controlledDraftingExportAuthorize"},
                                {"matter_id", "m1"},
                                {"artefact_id", artefact},
                                {"artefact_version_id", version},
                                {"content_hash", "sha256:" + sha256_hex(html)},
                                {"blocking_local_checks", 0},
                                {"format", "controlled-html"},
                                {"output_bytes", Json::array()}};
    const std::string page =
        "<!doctype html><meta charset=\"utf-8\"><title>Controlled legal draft</title><main "
        "data-controlled-version=\"" +
        version + "\">" + html + "</main>";
    auto authorize = [&](const std::string& id) {
        // The runner reads its clock somewhere between start and end, so the expiry must lie
        // between the two values computed from them. An exact comparison would fail whenever the
        // clock moved during the call.
        const auto start = controlled_drafting::utc_now();
        const Json answer = send(id, artefact, authorization);
        const auto end = controlled_drafting::utc_now();
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        const Json& data = answer["ok"]["data"];
        EXPECT_EQ(data["outputDigest"], content_digest(page));
        const std::string expires = data["expiresAt"];
        EXPECT_EQ(expires.substr(expires.size() - 6), "+00:00");
        const auto at = controlled_drafting::parse_rfc3339(expires);
        EXPECT_TRUE(at && *at >= controlled_drafting::controlled_export_expiry(start, 300, 0) &&
                    *at <= controlled_drafting::controlled_export_expiry(end, 300, 0))
            << expires;
        return data["authorization"].get<std::string>();
    };
    fs::create_directories(dir / "exports");
    const fs::path exports = fs::canonical(dir / "exports");
    auto consume = [&](const std::string& token, const std::string& name) {
        const std::string path = (exports / name).string();
        // Each destination gets its own save grant first, so a refusal of the command comes from
        // the token and not from a missing grant.
        EXPECT_EQ(runner.call({{"grant", path}, {"dialog", "save"}}), Json({{"ok", nullptr}}));
        return runner.call(
            {{"command", "consume_controlled_export"},
             {"args",
              {{"workspacePath", ws}, {"authorization", token}, {"destinationPath", path}}}});
    };
    auto file = [&](const std::string& name) {
        // Binary mode keeps the bytes as written. A missing file reads as an empty string, which
        // fails the comparison with the page.
        std::ifstream in(exports / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Each refusal names its own cause.
    const auto refused = [](const char* cause) { return Json{{"error", cause}}; };

    const std::string first = authorize("e1");
    const std::string second = authorize("e2");
    EXPECT_NE(first, second);
    // The cast turns the stored bytes into text that row() can return and compare.
    EXPECT_EQ(row("SELECT CAST(output_bytes AS TEXT) FROM controlled_export_capabilities WHERE "
                  "token='" +
                  first + "'"),
              page);
    EXPECT_EQ(consume(first, "draft.html"),
              Json({{"ok",
                     {{"destinationPath", (exports / "draft.html").string()},
                      {"outputDigest", content_digest(page)}}}}));
    EXPECT_EQ(file("draft.html"), page);
    // Spent once; the second token of the same version is valid on its own.
    EXPECT_EQ(
        consume(first, "again.html"),
        refused("Controlled export authorization was already used; export again for a new one"));
    EXPECT_FALSE(fs::exists(exports / "again.html"));
    ASSERT_TRUE(consume(second, "second.html").contains("ok"));
    EXPECT_EQ(file("second.html"), page);

    // Expired: the test moves the expiry into the past.
    const std::string expired = authorize("e3");
    {
        Database d = testing::open_direct_workspace(ws);
        ASSERT_TRUE(d.exec("UPDATE controlled_export_capabilities SET "
                           "expires_at='2026-01-01T00:00:00+00:00' WHERE token='" +
                           expired + "'")
                        .ok());
    }
    EXPECT_EQ(consume(expired, "expired.html"),
              refused("Controlled export authorization expired; export again for a new one"));
    // Stale: another version became current after the authorization.
    const std::string stale = authorize("e4");
    // The new save makes another version current. Token e4 is unspent and fresh, and the expired
    // token was tried before this step, so each refusal has a single cause.
    ASSERT_TRUE(
        send("save-2", artefact, testing::base_version_payload("m1", artefact, "<p>Edited</p>"))
            .contains("ok"));
    EXPECT_NE(row("SELECT current_version_id FROM artefacts"), version);
    EXPECT_EQ(consume(stale, "stale.html"),
              refused("The draft changed since this export was authorized; the approved version "
                      "is no longer current"));
    EXPECT_FALSE(fs::exists(exports / "expired.html") || fs::exists(exports / "stale.html"));
    // Four tokens were issued. The first two were spent; the expired and the stale one stay
    // unconsumed, as a refusal does not mark a token used.
    EXPECT_EQ(row("SELECT count(*) FROM controlled_export_capabilities WHERE consumed_at IS "
                  "NULL"),
              2);
}
#endif

}  // namespace
}  // namespace pelmiran
