// controlledDraftingApprove: a signed approval receipt decides a proposal's pending review.
// The decision is recorded as a review of its own; only an approval makes the proposal the
// artefact's current version. The receipt is recorded once, so it cannot be applied again with
// other content or to another version.
#include "repositories/controlled_drafting/approval.h"

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/approval.h"
#include "repositories/controlled_drafting/tables.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {

namespace {

// The receipt's member, or null when it has none.
Json receipt_member(const Json& receipt, std::string_view name) {
    auto it = receipt.find(name);
    return it == receipt.end() ? Json() : *it;
}

CommandOutcome approved_outcome(Json artefact_id, std::string version_id, Json decision,
                                std::string receipt_id) {
    Json data = Json::object();
    data["artefactId"] = std::move(artefact_id);
    data["artefactVersionId"] = std::move(version_id);
    data["decision"] = std::move(decision);
    data["receiptId"] = std::move(receipt_id);
    return CommandOutcome{"controlledDrafting.approved", std::move(data)};
}

}  // namespace

HandlerResult apply_controlled_drafting_approval(Database& db, const ControlledDraftingApprove& c) {
    PELMIRAN_TRY(map_persistence_error(db.exec(controlled_drafting::kCreateApprovalReceiptsTable)));
    const Json& receipt = c.approval_receipt;
    const std::string payload_digest = canonical_digest(receipt);

    auto receipt_id = receipt.is_object() ? receipt.find("receiptId") : receipt.end();
    if (!receipt.is_object() || receipt_id == receipt.end() || !receipt_id->is_string())
        return validation_error("controlled approval receipt id invalid");
    auto candidate = receipt.find("candidateVersionId");
    if (candidate == receipt.end() || !candidate->is_string())
        return validation_error("controlled approval candidate invalid");
    const std::string& id = receipt_id->get_ref<const std::string&>();
    const std::string& version = candidate->get_ref<const std::string&>();

    PELMIRAN_TRY_ASSIGN(auto recorded, (read_one<std::string, std::string>(
                                           db,
                                           "SELECT payload_digest,candidate_version_id FROM "
                                           "controlled_approval_receipts WHERE receipt_id=?1",
                                           id)));
    if (recorded) {
        constexpr std::string_view kConflict =
            "controlled approval replay conflicts with the original receipt";
        const auto& [digest, recorded_version] = *recorded;
        if (digest != payload_digest || recorded_version != version)
            return validation_error(kConflict);
        // Answered without verifying again, so only where the receipt was applied: a receipt
        // recorded for a proposal of another matter must not read as an approval here.
        PELMIRAN_TRY_ASSIGN(auto same_matter,
                            read_one<std::int64_t>(db,
                                                   "SELECT EXISTS(SELECT 1 FROM "
                                                   "controlled_drafting_proposals WHERE "
                                                   "artefact_version_id=?1 AND matter_id=?2)",
                                                   version, c.matter_id));
        if (!same_matter) return persistence_error();
        if (*same_matter == 0) return validation_error(kConflict);
        return approved_outcome(receipt_member(receipt, "candidateArtefactId"), version,
                                receipt_member(receipt, "decision"), id);
    }

    PELMIRAN_TRY_ASSIGN(auto verified,
                        controlled_drafting::verify_approval_receipt(db, c.matter_id, receipt));

    const std::string decision_review = "controlled-decision:" + verified.receipt_id;
    PELMIRAN_TRY_ASSIGN(
        auto decided,
        run_write(db,
                  "INSERT INTO reviews(id,artefact_version_id,reviewer_id,status,findings_json,"
                  "note,decided_at,decision_of_review_id) SELECT ?1,artefact_version_id,?2,?3,"
                  "findings_json,'Signed independent controlled approval',"
                  "datetime('now','utc'),id FROM reviews WHERE id=?4 AND status='pending' AND "
                  "decision_of_review_id IS NULL",
                  decision_review, verified.approver_principal_id, verified.decision,
                  verified.review_id));
    if (decided != 1) return validation_error("controlled approval review is not pending");

    if (verified.decision == "approved") {
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO approvals(id,review_id,artefact_version_id,"
                               "approved_by,decision) VALUES(?1,?2,?3,?4,'approved')",
                               "controlled-approval:" + verified.receipt_id, decision_review,
                               verified.candidate_version_id, verified.approver_principal_id));
        PELMIRAN_TRY(run_write(db,
                               "UPDATE artefacts SET current_version_id=?2,"
                               "updated_at=datetime('now','utc') WHERE id=?1",
                               verified.candidate_artefact_id, verified.candidate_version_id));
    }

    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO controlled_approval_receipts(receipt_id,payload_digest,"
                           "candidate_version_id) VALUES(?1,?2,?3)",
                           verified.receipt_id, payload_digest, verified.candidate_version_id));

    return approved_outcome(verified.candidate_artefact_id, verified.candidate_version_id,
                            verified.decision, verified.receipt_id);
}

}  // namespace pelmiran::repositories
