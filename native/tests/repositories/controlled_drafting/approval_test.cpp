// verify_approval_receipt against rows written directly: a matter's legal draft with its base
// version, a proposal version with its pending review, the run's outbox row and the proposal
// record; receipts made and signed here with an approval key generated at run time.
#include "repositories/controlled_drafting/contract/approval.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "repositories/pipeline_fixture.h"
#include "support/signing_keys.h"

namespace pelmiran::controlled_drafting {
namespace {

using pelmiran::testing::bundle_text;
using pelmiran::testing::SigningKey;
using pelmiran::testing::TrustedSigner;
using repositories::RepositoryError;

const std::string kBaseHash = sha256_hex("<p>Base</p>");
const std::string kCandidateHash = sha256_hex("<p>Candidate</p>");
const std::string kCandidateVersion = "controlled-draft-version:" + std::string(64, 'a');
const std::string kReview = "controlled-draft-review:" + std::string(64, 'a');
const std::string kOtherVersion = "controlled-draft-version:" + std::string(64, 'b');

Json drafting_task() {
    return {{"tenantId", "tenant-1"},
            {"organizationId", "org-1"},
            {"principalId", "author-1"},
            {"taskType", "controlled_drafting.create_proposal"},
            {"baseVersion",
             {{"documentId", "art-1"},
              {"documentVersionId", "ver-base"},
              {"contentHash", "sha256:" + kBaseHash}}}};
}

class ApprovalReceipt : public ::testing::Test {
  protected:
    void SetUp() override {
        set_trust_bundle_text_for_tests(bundle_text({approver.entry()}));
        const std::string metadata = Json({{"resultId", "result-1"},
                                           {"resultDigest", "sha256:" + std::string(64, 'a')},
                                           {"runId", "run-1"}})
                                         .dump();
        exec("INSERT INTO matters(id,name) VALUES('m-1','State v. Rao'),('m-2','Other matter')");
        exec(
            "INSERT INTO artefacts(id,matter_id,kind,title) "
            "VALUES('art-1','m-1','legal-draft','Bail application'),"
            "('art-2','m-2','legal-draft','Other draft')");
        exec(
            "INSERT INTO "
            "artefact_versions(id,artefact_id,version_number,title,content,content_format,word_"
            "count,"
            "content_hash) VALUES('ver-base','art-1',1,'Bail "
            "application','<p>Base</p>','html',1,'" +
            kBaseHash + "')");
        for (const auto& [version, artefact, number] :
             {std::tuple{kCandidateVersion, "art-1", 2}, std::tuple{kOtherVersion, "art-2", 1}})
            exec(
                "INSERT INTO "
                "artefact_versions(id,artefact_id,version_number,title,content,content_format,"
                "word_count,content_hash,metadata_json) VALUES('" +
                version + "','" + artefact + "'," + std::to_string(number) +
                ",'Draft','<p>Candidate</p>','html',1,'" + kCandidateHash + "','" + metadata +
                "')");
        exec("UPDATE artefacts SET current_version_id='ver-base' WHERE id='art-1'");
        exec("INSERT INTO reviews(id,artefact_version_id,status) VALUES('" + kReview + "','" +
             kCandidateVersion + "','pending'),('other-review','" + kOtherVersion + "','pending')");
        for (const auto& [request, matter] : {std::pair{"req-1", "m-1"}, std::pair{"req-2", "m-2"}})
            exec(std::string(
                     "INSERT INTO "
                     "run_outbox(desktop_request_id,matter_id,task_hash,context_hash,payload_hash,"
                     "input_revisions_json,task_json,context_json,payload_json,state) VALUES('") +
                 request + "','" + matter + "','h','h','h','[]','" + drafting_task().dump() +
                 "','{}','{}','downloaded')");
        exec(std::string(kCreateProposalsTable));
        exec(
            "INSERT INTO "
            "controlled_drafting_proposals(proposal_digest,payload_digest,desktop_request_id,"
            "matter_id,"
            "artefact_id,artefact_version_id,review_id) VALUES('sha256:" +
            std::string(64, 'a') + "','sha256:p','req-1','m-1','art-1','" + kCandidateVersion +
            "','" + kReview + "'),('sha256:" + std::string(64, 'b') +
            "','sha256:q','req-2','m-2','art-2','" + kOtherVersion + "','other-review')");
    }
    void TearDown() override { clear_trust_bundle_text_for_tests(); }

    void exec(const std::string& sql) {
        ASSERT_TRUE(ws.db().exec(sql).ok()) << sql << ": " << ws.db().errmsg();
    }

    // Every member set as a valid approval of the candidate, `edit` applied, then signed and
    // digested (so an edit reaches the checks after the digests).
    Json receipt(const std::function<void(Json&)>& edit = {},
                 const TrustedSigner* by = nullptr) const {
        Json r = {{"receiptVersion", 1},
                  {"receiptId", "receipt-1"},
                  {"tenantId", "tenant-1"},
                  {"principalId", "partner-1"},
                  {"organizationId", "org-1"},
                  {"matterReference", "m-1"},
                  {"candidateArtefactId", "art-1"},
                  {"candidateVersionId", kCandidateVersion},
                  {"candidateContentHash", "sha256:" + kCandidateHash},
                  {"baseArtefactId", "art-1"},
                  {"baseVersionId", "ver-base"},
                  {"baseContentHash", "sha256:" + kBaseHash},
                  {"resultId", "result-1"},
                  {"resultDigest", "sha256:" + std::string(64, 'a')},
                  {"runId", "run-1"},
                  {"reviewId", kReview},
                  {"role", "partner"},
                  {"entitlement", "controlled_drafting.approve"},
                  {"decision", "approved"},
                  {"selfApprovalAllowed", false},
                  {"issuedAt", "2026-12-16T04:00:00Z"},
                  {"expiresAt", "2026-12-16T05:00:00Z"}};
        if (edit) edit(r);
        return seal((by ? *by : approver).sign(r));
    }
    static Json seal(Json r) {
        r.erase("receiptDigest");
        r["receiptDigest"] = content_digest(canonical_json_bytes(r).value());
        return r;
    }

    // The error as "<CODE> <text>", or "ok".
    std::string verify(const Json& r, std::string_view matter = "m-1") {
        auto answer = verify_approval_receipt_at(ws.db(), matter, r, now);
        if (answer.ok()) return "ok";
        const RepositoryError& e = answer.error();
        const char* code = e.kind == RepositoryError::Kind::Validation ? "VALIDATION_ERROR"
                           : e.kind == RepositoryError::Kind::NotFound ? "NOT_FOUND"
                                                                       : "PERSISTENCE_ERROR";
        return std::string(code) + " " + e.text;
    }
    // The same with the database changed by `sql` for this one verification.
    std::string verify_with_rows(const std::string& sql, const Json& r) {
        exec("SAVEPOINT change");
        exec(sql);
        std::string answer = verify(r);
        exec("ROLLBACK TO change; RELEASE change");
        return answer;
    }
    std::string with_task(const std::function<void(Json&)>& edit, const Json& r) {
        Json task = drafting_task();
        edit(task);
        return verify_with_rows("UPDATE run_outbox SET task_json='" + task.dump() +
                                    "' WHERE desktop_request_id='req-1'",
                                r);
    }

    repositories::testing::Workspace ws;
    TrustedSigner approver{SigningKey::ed25519(), "controlled-approval", "approval-authority",
                           "approval-1"};
    Instant now = parse_rfc3339("2026-12-16T04:30:00Z").value();
};

TEST_F(ApprovalReceipt, AnswersTheVerifiedApproval) {
    auto answer = verify_approval_receipt_at(ws.db(), "m-1", receipt(), now);
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    const VerifiedApproval& v = answer.value();
    EXPECT_EQ(v.receipt_id, "receipt-1");
    EXPECT_EQ(v.approver_principal_id, "partner-1");
    EXPECT_EQ(v.decision, "approved");
    EXPECT_EQ(v.review_id, kReview);
    EXPECT_EQ(v.candidate_artefact_id, "art-1");
    EXPECT_EQ(v.candidate_version_id, kCandidateVersion);
    // The stored hashes are bare hexadecimal; a stored "sha256:" form matches too.
    EXPECT_EQ(verify_with_rows("UPDATE artefact_versions SET content_hash='sha256:'||content_hash",
                               receipt()),
              "ok");
    EXPECT_EQ(verify(receipt([](Json& r) { r["decision"] = "rejected"; })), "ok");
    for (const char* role : {"senior-reviewer", "controlled-draft-approver"})
        EXPECT_EQ(verify(receipt([&](Json& r) { r["role"] = role; })), "ok");
    // 10:00 at +05:30 is 04:30 UTC, the moment of verification itself: not later than now.
    EXPECT_EQ(verify(receipt([](Json& r) { r["issuedAt"] = "2026-12-16 10:00:00+05:30"; })), "ok");
    EXPECT_EQ(
        verify(receipt([](Json& r) { r["issuedAt"] = "2026-12-16 10:00:00.000000001+05:30"; })),
        "VALIDATION_ERROR controlled approval policy invalid");
}

TEST_F(ApprovalReceipt, ShapeTimesAndPolicy) {
    const std::string policy = "VALIDATION_ERROR controlled approval policy invalid";
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a 30th member", [](Json& r) { r["note"] = "x"; },
         "VALIDATION_ERROR M8 strict shape invalid"},
        {"no selfApprovalAllowed", [](Json& r) { r.erase("selfApprovalAllowed"); },
         "VALIDATION_ERROR M8 strict shape invalid"},
        {"issuedAt a number", [](Json& r) { r["issuedAt"] = 1797395400; },
         "VALIDATION_ERROR controlled drafting envelope field is invalid"},
        {"issuedAt not a date-time", [](Json& r) { r["issuedAt"] = "2026-12-16"; },
         "VALIDATION_ERROR approval issuedAt invalid"},
        {"expiresAt on 31 April", [](Json& r) { r["expiresAt"] = "2026-04-31T00:00:00Z"; },
         "VALIDATION_ERROR approval expiry invalid"},
        {"receiptVersion 1.0", [](Json& r) { r["receiptVersion"] = 1.0; }, policy},
        {"receiptVersion \"1\"", [](Json& r) { r["receiptVersion"] = "1"; }, policy},
        {"receiptVersion 2", [](Json& r) { r["receiptVersion"] = 2; }, policy},
        {"another matter", [](Json& r) { r["matterReference"] = "m-2"; }, policy},
        {"matterReference a list", [](Json& r) { r["matterReference"] = {"m-1"}; },
         "VALIDATION_ERROR controlled drafting envelope field is invalid"},
        {"another entitlement", [](Json& r) { r["entitlement"] = "controlled_drafting.review"; },
         policy},
        {"role in capitals", [](Json& r) { r["role"] = "Partner"; }, policy},
        {"decision approve", [](Json& r) { r["decision"] = "approve"; }, policy},
        {"issued a second from now", [](Json& r) { r["issuedAt"] = "2026-12-16T04:30:01Z"; },
         policy},
        {"expiring now", [](Json& r) { r["expiresAt"] = "2026-12-16T04:30:00Z"; }, policy},
        {"expiring before it was issued",
         [](Json& r) {
             r["issuedAt"] = "2026-12-16T04:29:00Z";
             r["expiresAt"] = "2026-12-16T04:28:00Z";
         },
         policy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(receipt(c.edit)), c.expected);
    }
    EXPECT_EQ(verify(Json::array()), "VALIDATION_ERROR M8 object invalid");
}

TEST_F(ApprovalReceipt, DigestsAndSignature) {
    Json changed = receipt();
    changed["runId"] = "run-2";
    EXPECT_EQ(verify(changed), "VALIDATION_ERROR controlled approval signed digest invalid");
    // A new signature alone breaks the receipt digest, never the signed one.
    Json resigned = receipt();
    TrustedSigner other{SigningKey::ed25519(), "controlled-approval", "approval-authority",
                        "approval-1"};
    resigned["signature"] = other.sign(resigned)["signature"];
    EXPECT_EQ(verify(resigned), "VALIDATION_ERROR controlled approval receipt digest invalid");
    EXPECT_EQ(verify(seal(resigned)), "VALIDATION_ERROR controlled approval signature untrusted");
    EXPECT_EQ(verify(receipt({}, &other)),
              "VALIDATION_ERROR controlled approval signature untrusted");
    Json stated = receipt();
    stated["signedPayloadDigest"] = 5;
    EXPECT_EQ(verify(stated), "VALIDATION_ERROR controlled drafting envelope field is invalid");

    // The built-in bundle's approval key is a placeholder (and development-only): every
    // well-formed receipt is untrusted.
    clear_trust_bundle_text_for_tests();
    EXPECT_EQ(verify(receipt()), "VALIDATION_ERROR controlled approval signature untrusted");
    TrustedSigner placeholder{SigningKey::ed25519(), "controlled-approval", "development-approval",
                              "development-approval-1"};
    placeholder.capability =
        parse_trust_bundle(builtin_trust_bundle_text())->keys[1].issuer_capability_digest;
    EXPECT_EQ(verify(receipt({}, &placeholder)),
              "VALIDATION_ERROR controlled approval signature untrusted");
}

TEST_F(ApprovalReceipt, StoredRowsSelfApprovalAndBinding) {
    const std::string denied = "VALIDATION_ERROR controlled self approval denied";
    const std::string binding = "VALIDATION_ERROR controlled approval candidate binding invalid";
    const std::string persistence = "PERSISTENCE_ERROR The local repository operation failed";
    auto as_author = [](Json allowed) {
        return [allowed](Json& r) {
            r["principalId"] = "author-1";
            r["selfApprovalAllowed"] = allowed;
        };
    };
    // Receipts whose own members differ.
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unknown candidate", [](Json& r) { r["candidateVersionId"] = "nothing"; },
         "NOT_FOUND controlledCandidate"},
        {"candidate of another matter",
         [](Json& r) {
             r["candidateArtefactId"] = "art-2";
             r["candidateVersionId"] = kOtherVersion;
         },
         "NOT_FOUND controlledCandidate"},
        {"candidateVersionId a number", [](Json& r) { r["candidateVersionId"] = 3; },
         "VALIDATION_ERROR controlled drafting envelope field is invalid"},
        {"the author, self approval false", as_author(false), denied},
        {"the author, self approval \"true\"", as_author("true"), denied},
        {"the author, self approval true", as_author(true), "ok"},
        {"another tenant though self approval is allowed",
         [](Json& r) {
             r["tenantId"] = "tenant-2";
             r["selfApprovalAllowed"] = true;
         },
         denied},
        {"another organization", [](Json& r) { r["organizationId"] = "org-2"; }, denied},
        {"another candidate hash",
         [](Json& r) { r["candidateContentHash"] = "sha256:" + kBaseHash; }, binding},
        {"candidate hash without prefix",
         [](Json& r) { r["candidateContentHash"] = kCandidateHash; }, binding},
        {"another base artefact", [](Json& r) { r["baseArtefactId"] = "art-2"; }, binding},
        {"another base version", [](Json& r) { r["baseVersionId"] = "ver-0"; }, binding},
        {"another base hash", [](Json& r) { r["baseContentHash"] = "sha256:" + kCandidateHash; },
         binding},
        {"another result", [](Json& r) { r["resultId"] = "result-2"; }, binding},
        {"another result digest",
         [](Json& r) { r["resultDigest"] = "sha256:" + std::string(64, 'b'); }, binding},
        {"another run", [](Json& r) { r["runId"] = "run-2"; }, binding},
        {"another review", [](Json& r) { r["reviewId"] = "other-review"; }, binding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(receipt(c.edit)), c.expected);
    }

    // Stored rows and the run's task that differ.
    const Json good = receipt();
    EXPECT_EQ(with_task([](Json& t) { t["principalId"] = "partner-1"; }, good), denied);
    EXPECT_EQ(with_task([](Json& t) { t.erase("principalId"); }, good), denied);
    EXPECT_EQ(with_task([](Json& t) { t["baseVersion"] = "ver-base"; }, good),
              "VALIDATION_ERROR controlled drafting envelope object is invalid");
    EXPECT_EQ(with_task([](Json& t) { t["baseVersion"]["documentVersionId"] = 1; }, good),
              "VALIDATION_ERROR controlled drafting object field is invalid");
    EXPECT_EQ(with_task([](Json& t) { t["baseVersion"].erase("contentHash"); }, good),
              "VALIDATION_ERROR controlled drafting object field is invalid");
    EXPECT_EQ(with_task([](Json& t) { t["baseVersion"]["documentId"] = "art-2"; }, good),
              "NOT_FOUND controlledBase");
    EXPECT_EQ(
        with_task([](Json& t) { t["baseVersion"]["documentVersionId"] = kCandidateVersion; }, good),
        binding);
    EXPECT_EQ(with_task([](Json& t) { t["baseVersion"]["contentHash"] = kBaseHash; }, good),
              binding);
    // The base received a newer version after the task was made.
    EXPECT_EQ(verify_with_rows(
                  "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,"
                  "content_format,word_count,content_hash) "
                  "VALUES('ver-3','art-1',3,'t','c','html',1,'h');"
                  "UPDATE artefacts SET current_version_id='ver-3' WHERE id='art-1'",
                  good),
              binding);
    EXPECT_EQ(
        verify_with_rows("UPDATE artefacts SET current_version_id=NULL WHERE id='art-1'", good),
        binding);
    EXPECT_EQ(
        verify_with_rows(
            "UPDATE artefact_versions SET metadata_json='{\"resultId\":\"result-1\"}' WHERE id='" +
                kCandidateVersion + "'",
            good),
        binding);
    EXPECT_EQ(verify_with_rows("UPDATE artefact_versions SET metadata_json='[1]' WHERE id='" +
                                   kCandidateVersion + "'",
                               good),
              binding);
    EXPECT_EQ(verify_with_rows("UPDATE artefact_versions SET metadata_json='{' WHERE id='" +
                                   kCandidateVersion + "'",
                               good),
              persistence);
    EXPECT_EQ(
        verify_with_rows(
            "UPDATE run_outbox SET task_json='not json' WHERE desktop_request_id='req-1'", good),
        persistence);
    EXPECT_EQ(verify_with_rows("DELETE FROM run_outbox WHERE desktop_request_id='req-1'", good),
              persistence);
    EXPECT_EQ(verify_with_rows("DROP TABLE controlled_drafting_proposals", good), persistence);
    EXPECT_EQ(verify(good), "ok");
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
