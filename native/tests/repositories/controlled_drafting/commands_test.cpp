// The approval and export-authorization commands on a keyed SQLCipher workspace: proposals
// made by the real proposal command from the drafting fixture, approval receipts signed with
// an approval key made at run time, sent through the dispatcher or, where a case must show the
// handler alone, to the handler inside a savepoint.
#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>

#include <functional>

#include "json/canonical.h"
#include "repositories/artefact_repository.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "repositories/envelope.h"
#include "repositories/pipeline_fixture.h"
#include "support/drafting_fixture.h"

namespace pelmiran::controlled_drafting {
namespace {

using pelmiran::testing::bundle_text;
using pelmiran::testing::DraftingBase;
using pelmiran::testing::DraftingFixture;
using pelmiran::testing::DraftingSet;
namespace rt = repositories::testing;

constexpr const char* kBaseContent = "<p>Grounds for bail</p>";
constexpr const char* kPersistence = "The local repository operation failed";
constexpr const char* kDenied = "controlled export authorization denied";
constexpr const char* kRenderer = "controlled export must use the code-owned native renderer";
const std::string kChanged =
    std::string(kDenied) +
    ": the draft changed since it was approved (another version is now current)";
const std::string kNotControlled =
    std::string(kDenied) + ": this version is not a controlled draft";
const std::string kNotApproved = std::string(kDenied) + ": this version has not been approved";
const std::string kUnverified = std::string(kDenied) + ": its authorities are not verified";
const std::string kUncounted =
    std::string(kDenied) + ": its unresolved authorities are not counted";

// The export page written from its rule, independently of the handler.
std::string expected_page(const std::string& version, const std::string& content) {
    return "<!doctype html><meta charset=\"utf-8\"><title>Controlled legal draft</title><main "
           "data-controlled-version=\"" +
           version + "\">" + content + "</main>";
}

class ControlledCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        set_trust_bundle_text_for_tests(
            bundle_text({fixture.runtime.entry(), fixture.approver.entry()}));
        ASSERT_TRUE(ws.send(rt::matter_create("create-m1", "m1", 0)).contains("ok"));
        ASSERT_TRUE(ws.send(rt::matter_create("create-m2", "m2", 1)).contains("ok"));
        for (const char* matter : {"m1", "m2"}) {
            const Json ensured =
                send(matter, matter, pelmiran::testing::ensure_legal_draft_payload(matter));
            const std::string artefact = ensured["ok"]["data"]["id"];
            const Json saved =
                send(matter, artefact,
                     pelmiran::testing::base_version_payload(matter, artefact, kBaseContent));
            ASSERT_TRUE(saved.contains("ok")) << saved.dump();
            bases.push_back({matter, artefact, saved["ok"]["data"]["id"], kBaseContent});
        }
        fixture.reset(bases[0]);
        // Every authority verified, so an approved proposal may be exported.
        fixture.result["authorities"][0]["verificationStatus"] = "verified";
    }
    void TearDown() override { clear_trust_bundle_text_for_tests(); }

    Json send(const std::string& matter, const std::string& entity, Json payload) {
        return ws.send_current(rt::envelope("c", "matter", matter, "record", entity, 0, payload));
    }
    Json send_as(const std::string& command_id, const std::string& matter,
                 const std::string& entity, Json payload) {
        Json e = rt::envelope(command_id, "matter", matter, "record", entity, 0, payload);
        e["expectedRevision"] = ws.scope_revision(e);
        return ws.send(e);
    }

    // The fixture's proposal persisted (its outbox row written first).
    DraftingSet propose(const DraftingFixture& f) {
        DraftingSet set = f.make();
        f.write_outbox(ws.db(), set);
        const Json answer = send(f.base.matter_id, f.desktop_request_id, f.payload(set));
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return set;
    }
    static Json approve_payload(const Json& receipt, const std::string& matter = "m1") {
        return {{"type", "controlledDraftingApprove"},
                {"matter_id", matter},
                {"approval_receipt", receipt}};
    }
    Json approve(const Json& receipt, const std::string& command_id,
                 const std::string& matter = "m1") {
        return send_as(command_id, matter, receipt["candidateVersionId"],
                       approve_payload(receipt, matter));
    }
    Json export_payload(const DraftingSet& set) const {
        return {{"type", "controlledDraftingExportAuthorize"},
                {"matter_id", "m1"},
                {"artefact_id", fixture.base.artefact_id},
                {"artefact_version_id", DraftingFixture::proposal_version(set)},
                {"content_hash", "sha256:" + sha256_hex(candidate_html(set))},
                {"blocking_local_checks", 0},
                {"format", "controlled-html"},
                {"output_bytes", Json::array()}};
    }
    Json authorize(const Json& payload) {
        return send(payload["matter_id"], payload["artefact_id"], payload);
    }
    static std::string candidate_html(const DraftingSet& set) {
        return pelmiran::testing::expected_candidate_html(set.result["sections"]);
    }

    // The handler alone, on the payload as the dispatcher would decode it.
    repositories::HandlerResult handler(Database& db, const std::string& matter, Json payload) {
        auto decoded = repositories::decode_command_envelope(
            rt::envelope("h", "matter", matter, "record", "e", 0, std::move(payload)).dump());
        EXPECT_TRUE(decoded.ok()) << decoded.error();
        return repositories::execute_controlled_drafting_command(db, decoded.value().payload);
    }
    static std::string answer_text(const repositories::HandlerResult& r) {
        if (r.ok()) return "ok";
        return r.error().is(repositories::RepositoryError::Kind::NotFound)
                   ? "NOT_FOUND " + r.error().text
                   : r.error().text;
    }
    // The handler's answer with `sql` applied for this one call, everything rolled back after.
    std::string in_savepoint(const std::string& sql, const Json& payload) {
        exec("SAVEPOINT one_case");
        if (!sql.empty()) exec(sql);
        std::string answer = answer_text(handler(ws.db(), payload["matter_id"], payload));
        exec("ROLLBACK TO one_case; RELEASE one_case");
        return answer;
    }
    void exec(const std::string& sql) {
        ASSERT_TRUE(ws.db().exec(sql).ok()) << sql << ": " << ws.db().errmsg();
    }
    std::string text(const std::string& sql) {
        auto v = ws.db().query_text(sql);
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    std::int64_t revision(const std::string& matter = "m1") {
        return ws.count("SELECT revision FROM domain_revisions WHERE scope_id='" + matter + "'");
    }
    // Rows of every table an approval or an authorization may write.
    std::string row_counts() {
        std::string counts;
        for (const char* table : {"reviews", "approvals", "audit_events", "artefact_versions"})
            counts += std::to_string(ws.count(std::string("SELECT count(*) FROM ") + table)) + ",";
        for (const char* table : {"controlled_approval_receipts", "controlled_export_capabilities"})
            counts +=
                ws.count(std::string("SELECT count(*) FROM sqlite_master WHERE name='") + table +
                         "'") == 1
                    ? std::to_string(ws.count(std::string("SELECT count(*) FROM ") + table)) + ","
                    : "-,";
        return counts;
    }

    rt::Workspace ws;
    DraftingFixture fixture;
    std::vector<DraftingBase> bases;
};

TEST_F(ControlledCommands, SignedApprovalMakesTheProposalCurrentAndExportable) {
    const DraftingSet set = propose(fixture);
    const std::string version = DraftingFixture::proposal_version(set);
    const std::string review = DraftingFixture::proposal_review(set);
    const std::string artefact = fixture.base.artefact_id;

    // A plain decision cannot approve a controlled proposal.
    EXPECT_EQ(rt::message_of(send("m1", review, fixture.plain_approval(set))),
              "controlled drafting approval requires an authenticated external authorization "
              "policy");

    const std::int64_t before = revision();
    const Json receipt = fixture.approval_receipt(set, "receipt-1");
    const Json approved = approve(receipt, "approve-1");
    ASSERT_TRUE(approved.contains("ok")) << approved.dump();
    EXPECT_EQ(approved["ok"]["event"]["eventType"], "controlledDrafting.approved");
    EXPECT_EQ(approved["ok"]["data"], (Json{{"artefactId", artefact},
                                            {"artefactVersionId", version},
                                            {"decision", "approved"},
                                            {"receiptId", "receipt-1"}}));
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(text("SELECT current_version_id FROM artefacts WHERE id='" + artefact + "'"),
              version);
    // The decision is a review of its own; the pending review is left as it was.
    EXPECT_EQ(
        text("SELECT artefact_version_id||'|'||reviewer_id||'|'||status||'|'||"
             "findings_json||'|'||note||'|'||(decided_at IS NOT NULL)||'|'||"
             "decision_of_review_id FROM reviews WHERE id='controlled-decision:receipt-1'"),
        version + "|partner-1|approved|[]|Signed independent controlled approval|1|" + review);
    EXPECT_EQ(text("SELECT status FROM reviews WHERE id='" + review + "'"), "pending");
    EXPECT_EQ(text("SELECT review_id||'|'||artefact_version_id||'|'||approved_by||'|'||decision "
                   "FROM approvals WHERE id='controlled-approval:receipt-1'"),
              "controlled-decision:receipt-1|" + version + "|partner-1|approved");
    EXPECT_EQ(text("SELECT payload_digest||'|'||candidate_version_id FROM "
                   "controlled_approval_receipts WHERE receipt_id='receipt-1'"),
              pelmiran::testing::digest_of(receipt) + "|" + version);

    // The export: a token, an expiry 300 s ahead in the capability's form, the page's digest.
    const Instant start = utc_now();
    const Json first = authorize(export_payload(set));
    const Instant end = utc_now();
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["event"]["eventType"], "controlledDrafting.exportAuthorized");
    const Json& data = first["ok"]["data"];
    const std::string page = expected_page(version, candidate_html(set));
    const std::string token = data["authorization"];
    EXPECT_EQ(data, (Json{{"artefactId", artefact},
                          {"artefactVersionId", version},
                          {"authorization", token},
                          {"contentHash", "sha256:" + sha256_hex(candidate_html(set))},
                          {"expiresAt", data["expiresAt"]},
                          {"format", "controlled-html"},
                          {"outputDigest", content_digest(page)}}));
    EXPECT_EQ(token.size(), 18u + 32u);
    EXPECT_EQ(token.rfind("controlled-export:", 0), 0u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 18), std::string::npos);
    const std::string expires = data["expiresAt"];
    EXPECT_EQ(expires.substr(expires.size() - 6), "+00:00");
    EXPECT_EQ(expires.find('Z'), std::string::npos);
    const auto at = parse_rfc3339(expires);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, controlled_export_expiry(start, 300, 0));
    EXPECT_LE(*at, controlled_export_expiry(end, 300, 0));
    EXPECT_EQ(expected_page(version, "").size(), 105u + version.size() + 2 + 7);
    const std::string where = " FROM controlled_export_capabilities WHERE token='" + token + "'";
    EXPECT_EQ(text("SELECT matter_id||'|'||artefact_version_id||'|'||source_hash||'|'||"
                   "output_digest||'|'||format||'|'||typeof(source_bytes)||'|'||"
                   "typeof(output_bytes)||'|'||ifnull(consumed_at,'NULL')||'|'||"
                   "(datetime(expires_at) IS NOT NULL)" +
                   where),
              "m1|" + version + "|sha256:" + sha256_hex(candidate_html(set)) + "|" +
                  content_digest(page) + "|controlled-html|blob|blob|NULL|1");
    EXPECT_EQ(text("SELECT CAST(output_bytes AS TEXT)" + where), page);
    EXPECT_EQ(text("SELECT CAST(source_bytes AS TEXT)" + where), candidate_html(set));

    // Every authorization issues a capability of its own.
    const Json second = authorize(export_payload(set));
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_NE(second["ok"]["data"]["authorization"], token);
    EXPECT_EQ(ws.count("SELECT count(*) FROM controlled_export_capabilities WHERE consumed_at "
                       "IS NULL AND artefact_version_id='" +
                       version + "'"),
              2);
    EXPECT_EQ(revision(), before + 3);

    // The PDF: the same version gives the same bytes (its creation date is the version's
    // time), with the advocate's name as its author.
    exec("INSERT INTO app_settings(key,value) VALUES('lawyerName','Asha Kulkarni')");
    Json pdf_payload = export_payload(set);
    pdf_payload["format"] = "controlled-pdf";
    const Json pdf = authorize(pdf_payload), pdf_again = authorize(pdf_payload);
    ASSERT_TRUE(pdf.contains("ok")) << pdf.dump();
    EXPECT_EQ(pdf["ok"]["data"]["outputDigest"], pdf_again["ok"]["data"]["outputDigest"]);
    EXPECT_FALSE(pdf["ok"]["data"].contains("unprinted"));
    const std::string bytes = text(
        "SELECT CAST(output_bytes AS TEXT) FROM "
        "controlled_export_capabilities WHERE token='" +
        pdf["ok"]["data"]["authorization"].get<std::string>() + "'");
    EXPECT_EQ(content_digest(bytes), pdf["ok"]["data"]["outputDigest"]);
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info_key("Author").to_latin1(), "Asha Kulkarni");
    EXPECT_EQ(doc->info_date_t("CreationDate"),
              std::stoll(text("SELECT unixepoch(created_at) FROM artefact_versions WHERE id='" +
                              version + "'")));
}

TEST_F(ControlledCommands, ARejectionRecordsTheDecisionAndNothingElse) {
    const DraftingSet set = propose(fixture);
    const std::string version = DraftingFixture::proposal_version(set);
    const Json rejected = approve(fixture.approval_receipt(set, "receipt-1", "rejected"), "r-1");
    ASSERT_TRUE(rejected.contains("ok")) << rejected.dump();
    EXPECT_EQ(rejected["ok"]["data"]["decision"], "rejected");
    EXPECT_EQ(text("SELECT status||'|'||decision_of_review_id FROM reviews WHERE "
                   "id='controlled-decision:receipt-1'"),
              "rejected|" + DraftingFixture::proposal_review(set));
    EXPECT_EQ(ws.count("SELECT count(*) FROM approvals"), 0);
    EXPECT_EQ(ws.count("SELECT count(*) FROM controlled_approval_receipts"), 1);
    EXPECT_EQ(text("SELECT current_version_id FROM artefacts WHERE id='" +
                   fixture.base.artefact_id + "'"),
              fixture.base.version_id);
    EXPECT_EQ(rt::message_of(authorize(export_payload(set))), kNotApproved);

    // The review is decided: a second receipt for it is refused and writes nothing.
    const std::string counts = row_counts();
    EXPECT_EQ(rt::message_of(approve(fixture.approval_receipt(set, "receipt-2"), "r-2")),
              kPersistence);
    EXPECT_EQ(row_counts(), counts);
    // A review that is no longer pending is not decided at all.
    exec("DELETE FROM controlled_approval_receipts");
    exec("DELETE FROM reviews WHERE id='controlled-decision:receipt-1'");
    EXPECT_EQ(in_savepoint("UPDATE reviews SET status='changes-requested' WHERE id='" +
                               DraftingFixture::proposal_review(set) + "'",
                           approve_payload(fixture.approval_receipt(set, "receipt-3"))),
              "controlled approval review is not pending");
}

TEST_F(ControlledCommands, ApprovalReplayAndTheRecordedReceipt) {
    const DraftingSet set = propose(fixture);
    const Json receipt = fixture.approval_receipt(set, "receipt-1");
    const Json first = approve(receipt, "approve-1");
    ASSERT_TRUE(first.contains("ok")) << first.dump();

    // The dispatcher's semantic replay: the same receipt answers the first result; one changed
    // member is a conflict before the handler sees it.
    const Json again = approve(receipt, "approve-2");
    EXPECT_EQ(again, first);
    Json changed = receipt;
    changed["role"] = "senior-reviewer";
    EXPECT_EQ(rt::message_of(approve(changed, "approve-3")),
              "controlled drafting semantic replay conflicts with original payload");

    // The handler alone meets the recorded row: the same data, nothing written, nothing
    // verified again (the bundle no longer trusts the approval key).
    clear_trust_bundle_text_for_tests();
    const std::string counts = row_counts();
    const std::int64_t before = revision();
    auto recorded = handler(ws.db(), "m1", approve_payload(receipt));
    ASSERT_TRUE(recorded.ok()) << recorded.error().text;
    EXPECT_EQ(recorded.value().event_type, "controlledDrafting.approved");
    EXPECT_EQ(recorded.value().data, first["ok"]["data"]);
    EXPECT_EQ(row_counts(), counts);
    EXPECT_EQ(revision(), before);
    // The handler's own check of the recorded receipt.
    const std::string conflict = "controlled approval replay conflicts with the original receipt";
    EXPECT_EQ(answer_text(handler(ws.db(), "m1", approve_payload(changed))), conflict);
    // Recorded in m1, the receipt is no approval in m2: not through the handler, and not
    // through the dispatcher, which finds no first event in m2 and hands it on.
    EXPECT_EQ(answer_text(handler(ws.db(), "m2", approve_payload(receipt, "m2"))), conflict);
    const std::int64_t m2 = revision("m2");
    EXPECT_EQ(rt::message_of(approve(receipt, "approve-4", "m2")), conflict);
    EXPECT_EQ(revision("m2"), m2);
    EXPECT_EQ(row_counts(), counts);

    // The receipt-id and candidate texts of the handler.
    EXPECT_EQ(answer_text(handler(ws.db(), "m1", approve_payload(Json::array()))),
              "controlled approval receipt id invalid");
    EXPECT_EQ(answer_text(handler(ws.db(), "m1", approve_payload({{"receiptId", 1}}))),
              "controlled approval receipt id invalid");
    EXPECT_EQ(answer_text(handler(
                  ws.db(), "m1", approve_payload({{"receiptId", "r"}, {"candidateVersionId", 2}}))),
              "controlled approval candidate invalid");
}

TEST_F(ControlledCommands, TheBuiltInBundleTrustsNoApproval) {
    const DraftingSet set = propose(fixture);
    clear_trust_bundle_text_for_tests();
    const std::string counts = row_counts();
    const std::int64_t before = revision();
    EXPECT_EQ(rt::message_of(approve(fixture.approval_receipt(set, "receipt-1"), "approve-1")),
              "controlled approval signature untrusted");
    EXPECT_EQ(row_counts(), counts);
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(
        text("SELECT status FROM reviews WHERE id='" + DraftingFixture::proposal_review(set) + "'"),
        "pending");
}

TEST_F(ControlledCommands, ExportRefusals) {
    const DraftingSet set = propose(fixture);
    ASSERT_TRUE(approve(fixture.approval_receipt(set, "receipt-1"), "approve-1").contains("ok"));
    const Json good = export_payload(set);
    const std::string version = good["artefact_version_id"];
    const std::string of_version = " WHERE id='" + version + "'";
    ASSERT_EQ(in_savepoint("", good), "ok");

    // The renderer rule comes before any database access: the handler is given no database.
    // Each of its refusals names its own cause.
    for (const auto& [member, value, expected] :
         {std::tuple<const char*, Json, std::string>{
              "blocking_local_checks", 1,
              "controlled export is blocked by 1 local check that must be resolved first"},
          {"blocking_local_checks", 3,
           "controlled export is blocked by 3 local checks that must be resolved first"},
          {"format", "html", "controlled export format is not supported"},
          {"output_bytes", Json::array({60}), kRenderer}}) {
        Database closed;
        EXPECT_EQ(answer_text(handler(closed, "m1", rt::with(good, member, value))), expected)
            << member;
    }
    // A malformed content hash never reaches the handler.
    EXPECT_EQ(
        rt::message_of(authorize(rt::with(good, "content_hash", "sha256:" + std::string(64, 'A')))),
        "controlled export content hash is invalid");

    // A research memo's version, and the legal draft of another matter.
    exec(
        "INSERT INTO artefacts(id,matter_id,kind,title) VALUES('memo','m1','research-memo',"
        "'Memo')");
    exec(
        "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,"
        "content_format,word_count,content_hash,metadata_json) SELECT 'memo-v','memo',1,title,"
        "content,content_format,word_count,content_hash,metadata_json FROM artefact_versions" +
        of_version);
    Json memo = rt::with(rt::with(good, "artefact_id", "memo"), "artefact_version_id", "memo-v");
    EXPECT_EQ(
        in_savepoint("UPDATE artefacts SET current_version_id='memo-v' WHERE id='memo'", memo),
        "NOT_FOUND controlledExportVersion");
    EXPECT_EQ(in_savepoint("", rt::with(rt::with(good, "artefact_id", bases[1].artefact_id),
                                        "artefact_version_id", bases[1].version_id)),
              "NOT_FOUND controlledExportVersion");
    EXPECT_EQ(in_savepoint("", rt::with(good, "matter_id", "m2")),
              "NOT_FOUND controlledExportVersion");

    const std::string metadata = "UPDATE artefact_versions SET metadata_json=";
    struct Case {
        const char* name;
        std::string sql;
        Json payload;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a proposal of another matter", "UPDATE controlled_drafting_proposals SET matter_id='m2'",
         good, kNotControlled},
        {"no proposal", "DELETE FROM controlled_drafting_proposals", good, kNotControlled},
        {"not current", "UPDATE artefacts SET current_version_id='" + fixture.base.version_id + "'",
         good, kChanged},
        {"no current version", "UPDATE artefacts SET current_version_id=NULL", good, kChanged},
        {"a hash of other content", "",
         rt::with(good, "content_hash", "sha256:" + sha256_hex(kBaseContent)),
         std::string(kDenied) +
             ": the draft changed since it was approved (its text differs from the approved "
             "version)"},
        {"the stored hash in prefixed form",
         "UPDATE artefact_versions SET content_hash='sha256:'||content_hash" + of_version, good,
         "ok"},
        {"not approved", "DELETE FROM approvals", good, kNotApproved},
        {"a rejected approval row", "UPDATE approvals SET decision='rejected'", good, kNotApproved},
        {"unverified", metadata + "json_set(metadata_json,'$.verificationStatus','unverified')",
         good, kUnverified},
        {"not_applicable",
         metadata + "json_set(metadata_json,'$.verificationStatus','not_applicable')", good, "ok"},
        {"status not a text", metadata + "json_set(metadata_json,'$.verificationStatus',1)", good,
         kUnverified},
        {"an unresolved authority",
         metadata + "json_set(metadata_json,'$.unresolvedAuthorityCount',1)", good,
         std::string(kDenied) + ": it has 1 unresolved authority"},
        {"zero written 0.0",
         metadata + "replace(metadata_json,'\"unresolvedAuthorityCount\":0',"
                    "'\"unresolvedAuthorityCount\":0.0')",
         good, kUncounted},
        {"zero written as a text",
         metadata + "json_set(metadata_json,'$.unresolvedAuthorityCount','0')", good, kUncounted},
        {"no unresolved count",
         metadata + "json_remove(metadata_json,'$.unresolvedAuthorityCount')", good, kUncounted},
        {"metadata not an object", metadata + "'[0]'", good,
         std::string(kDenied) + ": this version has no verification record"},
        {"metadata unparsable", metadata + "'{'", good, kPersistence},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            in_savepoint(c.sql + (c.sql.rfind(metadata, 0) == 0 ? of_version : ""), c.payload),
            c.expected)
            << c.name;

    // A proposal row naming a version id that is not the proposal form: its id would be
    // copied into the page unescaped, so it is denied.
    const std::string odd = "controlled-draft-version:\"><script>x</script>";
    EXPECT_EQ(
        in_savepoint(
            "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,"
            "content_format,word_count,content_hash,metadata_json) SELECT '" +
                odd +
                "',artefact_id,9,title,content,content_format,word_count,content_hash,"
                "metadata_json FROM artefact_versions" +
                of_version +
                ";INSERT INTO reviews(id,artefact_version_id,status) VALUES('odd-review','" + odd +
                "','approved');INSERT INTO approvals(id,review_id,artefact_version_id,"
                "approved_by,decision) VALUES('odd-approval','odd-review','" +
                odd +
                "','partner-1','approved');INSERT INTO controlled_drafting_proposals("
                "proposal_digest,payload_digest,desktop_request_id,matter_id,artefact_id,"
                "artefact_version_id,review_id) VALUES('sha256:odd','sha256:p','odd-request',"
                "'m1','" +
                fixture.base.artefact_id + "','" + odd +
                "','odd-review');UPDATE artefacts SET "
                "current_version_id='" +
                odd + "' WHERE id='" + fixture.base.artefact_id + "'",
            rt::with(good, "artefact_version_id", odd)),
        kNotControlled);
}

TEST_F(ControlledCommands, ExportBeforeAnyProposalIsAnsweredAsForAnEmptyTable) {
    // No proposal was ever made, so the proposals table does not exist yet.
    Json base = {{"type", "controlledDraftingExportAuthorize"},
                 {"matter_id", "m1"},
                 {"artefact_id", fixture.base.artefact_id},
                 {"artefact_version_id", fixture.base.version_id},
                 {"content_hash", "sha256:" + sha256_hex(kBaseContent)},
                 {"blocking_local_checks", 0},
                 {"format", "controlled-html"},
                 {"output_bytes", Json::array()}};
    EXPECT_EQ(rt::message_of(authorize(base)), kNotControlled);
    EXPECT_EQ(rt::message_of(authorize(rt::with(base, "artefact_version_id", "v-none"))),
              "NOT_FOUND controlledExportVersion");
}

TEST_F(ControlledCommands, AnotherKindIsRefusedByTheHandler) {
    auto decoded = repositories::decode_command_envelope(
        rt::envelope("h", "matter", "m1", "record", "m1", 0,
                     pelmiran::testing::ensure_legal_draft_payload("m1"))
            .dump());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto answer =
        repositories::execute_controlled_drafting_command(ws.db(), decoded.value().payload);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), repositories::persistence_error());
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
