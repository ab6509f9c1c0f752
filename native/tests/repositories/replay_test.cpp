// Semantic and bundle replay, with the tables that the controlled-drafting and artefact
// modules create and fill written here by hand.
#include <gtest/gtest.h>

#include "json/canonical.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

class Replay : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* m : {"m1", "m2"}) {
            Json e = matter_create(std::string("create-") + m, m, 0);
            e["expectedRevision"] =
                w.count("SELECT revision FROM domain_revisions WHERE scope_type='workspace'");
            ASSERT_TRUE(w.send(e).contains("ok"));
        }
    }

    void exec(const std::string& sql) { ASSERT_TRUE(w.db().exec(sql).ok()) << sql; }

    // An audit row as the first delivery of a command would have left it.
    void stored_event(const std::string& command_id, const std::string& matter,
                      const std::string& event_type, const std::string& entity_type,
                      const std::string& entity_id, const std::string& payload) {
        exec(
            "INSERT INTO audit_events (event_id, matter_id, actor_type, event_type, entity_type, "
            "entity_id, "
            "payload_json, event_version, revision, command_id, command_hash) VALUES ('event:" +
            command_id + "', '" + matter + "', 'local-user', '" + event_type + "', '" +
            entity_type + "', '" + entity_id + "', '" + payload + "', 1, 7, '" + command_id +
            "', '" + std::string(64, '0') + "')");
    }

    Workspace w;
};

const Json kReceipt = {{"receiptId", "r1"}, {"candidateVersionId", "v1"}, {"decision", "approved"}};

Json approve(const std::string& command_id, const std::string& matter, Json receipt = kReceipt) {
    return envelope(command_id, "matter", matter, "approval", "v1", 0,
                    {{"type", "controlledDraftingApprove"},
                     {"matter_id", matter},
                     {"approval_receipt", std::move(receipt)}});
}

Json proposal(const std::string& command_id, int byte) {
    return envelope(command_id, "matter", "m1", "proposal", "req-1", 0,
                    {{"type", "controlledDraftingProposalPersist"},
                     {"matter_id", "m1"},
                     {"desktop_request_id", "req-1"},
                     {"task", {{"kind", "draft"}}},
                     {"result", {{"ok", true}}},
                     {"result_bytes", {byte, 2, 3}}});
}

std::string digest_of(const Json& value) {
    return content_digest(canonical_json_bytes(value).value());
}

const std::string kConflict = "controlled drafting semantic replay conflicts with original payload";

TEST_F(Replay, ApprovalsReplayOnlyIdenticalReceiptsOfTheSameMatter) {
    // No receipt was ever stored: the table is missing and the command goes on to its handler,
    // which refuses this receipt by its shape.
    EXPECT_EQ(message_of(w.send(approve("a1", "m1"))), "M8 strict shape invalid");
    Json no_receipt_id = kReceipt;
    no_receipt_id.erase("receiptId");
    EXPECT_EQ(message_of(w.send(approve("a2", "m1", no_receipt_id))), "approval receiptId missing");

    exec(std::string(controlled_drafting::kCreateApprovalReceiptsTable));
    exec(std::string(controlled_drafting::kCreateProposalsTable));
    exec(
        "INSERT INTO controlled_approval_receipts(receipt_id,payload_digest,"
        "candidate_version_id) VALUES ('r1', '" +
        digest_of(kReceipt) + "', 'v1')");
    stored_event("first-approve", "m1", "controlledDrafting.approved", "approval", "v1",
                 R"({"data":{"approved":true}})");
    const std::int64_t audit_rows = w.count("SELECT count(*) FROM audit_events");

    Json replayed = w.send(approve("a3", "m1"));
    ASSERT_TRUE(replayed.contains("ok")) << replayed.dump();
    EXPECT_EQ(replayed["ok"]["commandId"], "first-approve");
    EXPECT_EQ(replayed["ok"]["revision"], 7);
    EXPECT_EQ(replayed["ok"]["event"]["eventId"], "event:first-approve");
    EXPECT_EQ(replayed["ok"]["data"], (Json{{"approved", true}}));

    Json other_content = kReceipt;
    other_content["decision"] = "rejected";
    EXPECT_EQ(message_of(w.send(approve("a4", "m1", other_content))), kConflict);
    // The receipt was applied in m1; for m2 it is not a success: the handler meets the
    // recorded receipt, whose version is no proposal of m2.
    EXPECT_EQ(message_of(w.send(approve("a5", "m2"))),
              "controlled approval replay conflicts with the original receipt");
    EXPECT_EQ(w.count("SELECT count(*) FROM audit_events"), audit_rows);
}

TEST_F(Replay, ProposalsReplayByDesktopRequestAndPayloadDigest) {
    // The handler itself refuses this task by its shape.
    const std::string handler_refusal = "M8 strict shape invalid";
    EXPECT_EQ(message_of(w.send(proposal("p1", 1))), handler_refusal);

    exec(
        "CREATE TABLE controlled_drafting_proposals (desktop_request_id TEXT PRIMARY KEY, "
        "payload_digest TEXT)");
    const auto first = decode_command_envelope(proposal("p0", 1).dump()).value();
    exec("INSERT INTO controlled_drafting_proposals VALUES ('req-1', '" +
         digest_of(repository_command_to_value(first.payload)) + "')");
    EXPECT_EQ(message_of(w.send(proposal("p2", 1))), handler_refusal);  // stored, but no event yet
    stored_event("p0", "m1", "controlledDrafting.proposalPersisted", "proposal", "req-1",
                 R"({"data":{"v":1}})");

    Json replayed = w.send(proposal("p3", 1));
    ASSERT_TRUE(replayed.contains("ok")) << replayed.dump();
    EXPECT_EQ(replayed["ok"]["commandId"], "p0");
    EXPECT_EQ(replayed["ok"]["data"], (Json{{"v", 1}}));
    EXPECT_EQ(message_of(w.send(proposal("p4", 9))), kConflict);

    // A stored payload that is not an object answers data null.
    exec("UPDATE audit_events SET payload_json = '[1]' WHERE command_id = 'p0'");
    EXPECT_EQ(w.send(proposal("p5", 1))["ok"]["data"], nullptr);
}

TEST_F(Replay, AStoredBundleAnswersItsIdentifiersWithoutRaisingTheRevision) {
    const std::string d = "sha256:" + std::string(64, 'b');
    auto persist = [&](const std::string& id) {
        return envelope(id, "matter", "m1", "bundle", d, 0,
                        {{"type", "matterIntelligenceBundlePersist"},
                         {"matter_id", "m1"},
                         {"bundle_digest", d},
                         {"title", "Intelligence"},
                         {"content", "c"},
                         {"metadata", {{"bundleDigest", d}, {"components", Json::array()}}}});
    };
    exec("PRAGMA foreign_keys = OFF");
    exec(
        "INSERT INTO matter_intelligence_bundles (bundle_digest, matter_id, artefact_id, "
        "artefact_version_id, "
        "review_id) VALUES ('" +
        d + "', 'm1', 'art-1', 'ver-1', 'rev-1')");
    exec("PRAGMA foreign_keys = ON");
    exec(
        "UPDATE domain_revisions SET revision = 4 WHERE scope_type = 'matter' AND scope_id = 'm1'");

    Json synthetic = w.send(persist("b2"));
    ASSERT_TRUE(synthetic.contains("ok")) << synthetic.dump();
    EXPECT_EQ(synthetic["ok"],
              (Json{{"commandId", "b2"},
                    {"revision", 4},
                    {"event",
                     {{"eventId", "matter-intelligence-existing:" + std::string(64, 'b')},
                      {"eventVersion", 1},
                      {"eventType", "matterIntelligence.bundlePersisted"},
                      {"entityType", "matterIntelligenceBundle"},
                      {"entityId", d}}},
                    {"data",
                     {{"artefactId", "art-1"},
                      {"artefactVersionId", "ver-1"},
                      {"created", false},
                      {"reviewId", "rev-1"}}}}));

    stored_event("older", "m1", "artefact.versionSaved", "artefact", d, "{}");
    stored_event("newer", "m1", "review.submitted", "review", d, "{}");
    Json latest = w.send(persist("b3"));
    EXPECT_EQ(latest["ok"]["event"]["eventId"], "event:newer");
    EXPECT_EQ(latest["ok"]["event"]["eventType"], "review.submitted");
    EXPECT_EQ(latest["ok"]["commandId"], "b3");
    EXPECT_EQ(w.count("SELECT revision FROM domain_revisions WHERE scope_type = 'matter' AND "
                      "scope_id = 'm1'"),
              4);
}

}  // namespace
}  // namespace pelmiran::repositories
