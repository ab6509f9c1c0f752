// Reviews of artefact versions and their decisions. A submitted review is pending until one
// decision row names it; the decision is a row of its own, so the decided review is never
// changed, and an approving decision also gets an approvals row.
#include "repositories/artefact_repository.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

// This limit counts array items; the others are in bytes. Findings are bounded twice, member by
// member and then as one JSON text: eleven messages of 9,500 bytes pass singly, but their 104,500
// bytes exceed the limit for the whole.
constexpr std::size_t kMaxFindings = 500;
constexpr std::size_t kMaxFindingTextBytes = 10'000;
constexpr std::size_t kMaxFindingsBytes = 100'000;
constexpr std::size_t kMaxNoteBytes = 100'000;
constexpr std::size_t kMaxReviewerEmailBytes = 1'000;

// Only the three required members are examined; further members do not cause a refusal and stay in
// the JSON that is stored.
RepositoryResult<void> check_finding(const Json& finding) {
    if (!finding.is_object()) return validation_error("finding is invalid");
    for (const char* member : {"code", "severity", "message"}) {
        const auto it = finding.find(member);
        if (it == finding.end() || !it->is_string()) return validation_error("finding is invalid");
        PELMIRAN_TRY(
            validate_text_length(it->get_ref<const std::string&>(), member, kMaxFindingTextBytes));
    }
    // The loop above has shown that severity exists and is a string, which at() and get_ref rely
    // on here.
    return validate_allowed_value(finding.at("severity").get_ref<const std::string&>(),
                                  {"blocking", "warning", "info"}, "finding severity");
}

// All checks come before the one insert, so a refused submission writes nothing. The new row is
// pending and names no decision_of_review_id, which is the state the ReviewDecide overload looks
// for.
HandlerResult apply(Database& db, const ReviewSubmit& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(require_version_of_matter(db, c.artefact_version_id, c.matter_id));
    if (!c.findings.is_array()) return validation_error("findings must be an array");
    // An empty array passes, so a review can be submitted without findings. Counting first keeps
    // the loop below to at most 500 checks.
    if (c.findings.size() > kMaxFindings) return validation_error("findings has too many items");
    for (const auto& finding : c.findings) PELMIRAN_TRY(check_finding(finding));
    PELMIRAN_TRY_ASSIGN(auto findings,
                        bounded_json_text(c.findings, "findings", kMaxFindingsBytes));
    PELMIRAN_TRY(validate_text_length(c.note, "note", kMaxNoteBytes));
    PELMIRAN_TRY(validate_optional_text(c.reviewer_email, "reviewerEmail", kMaxReviewerEmailBytes));

    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO reviews(id,artefact_version_id,reviewer_id,reviewer_email,"
                           "status,findings_json,note) VALUES(?1,?2,?3,?4,'pending',?5,?6)",
                           c.id, c.artefact_version_id, c.reviewer_id, c.reviewer_email, findings,
                           c.note));
    Json data = Json::object();
    data["artefactVersionId"] = c.artefact_version_id;
    data["id"] = c.id;
    return CommandOutcome{"review.submitted", std::move(data)};
}

// A version that belongs to a controlled-drafting proposal is approved only by a signed
// receipt, never by a plain decision. The proposals table appears with the first
// controlled-drafting command, so its absence means the version has no proposal. Once the
// table exists, a failure of the guard fails the command: ignoring it would let a plain
// review approve a controlled proposal whenever the database was busy.
RepositoryResult<void> refuse_controlled_proposal(Database& db, const std::string& version_id) {
    // SQLite rejects a query that names a missing table, so the existence of the table is settled
    // through sqlite_master before the table itself is queried.
    PELMIRAN_TRY_ASSIGN(
        auto table,
        read_one<std::int64_t>(db,
                               "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND "
                               "name='controlled_drafting_proposals')"));
    if (!table) return persistence_error();
    if (*table == 0) return {};
    PELMIRAN_TRY_ASSIGN(auto proposal, read_one<std::int64_t>(db,
                                                              "SELECT EXISTS(SELECT 1 FROM "
                                                              "controlled_drafting_proposals WHERE "
                                                              "artefact_version_id=?1)",
                                                              version_id));
    if (!proposal) return persistence_error();
    // The existence of a proposal row is enough to refuse; nothing else in the row is consulted.
    if (*proposal != 0)
        return validation_error(
            "controlled drafting approval requires an authenticated external authorization "
            "policy");
    return {};
}

// Records a decision as a second reviews row. The arguments are checked first, then the version's
// matter, then the proposal guard, and last the state of the review, so the writes start only when
// all of these have passed.
HandlerResult apply(Database& db, const ReviewDecide& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.decided_by, "decidedBy"));
    PELMIRAN_TRY(validate_text_length(c.note, "note", kMaxNoteBytes));
    PELMIRAN_TRY(validate_allowed_value(c.status, {"changes-requested", "approved", "rejected"},
                                        "review decision"));
    PELMIRAN_TRY(require_version_of_matter(db, c.artefact_version_id, c.matter_id));
    // This runs before the status is looked at, so requesting changes or rejecting is refused for
    // such a version just as approving is.
    PELMIRAN_TRY(refuse_controlled_proposal(db, c.artefact_version_id));

    // One read both proves that the review is open to a decision and fetches its findings for the
    // decision row. Matching the version as well means that a review of some other version is
    // reported as not found.
    PELMIRAN_TRY_ASSIGN(auto findings,
                        read_one<std::string>(db,
                                              "SELECT findings_json FROM reviews WHERE id=?1 AND "
                                              "artefact_version_id=?2 AND status='pending' AND "
                                              "decision_of_review_id IS NULL",
                                              c.review_id, c.artefact_version_id));
    if (!findings) return not_found("pendingReview");
    // The submitted row keeps its pending status after a decision, so the read above still finds a
    // decided review. Only a row that points back at it shows that the decision was made.
    PELMIRAN_TRY_ASSIGN(
        auto decided, read_one<std::int64_t>(
                          db, "SELECT EXISTS(SELECT 1 FROM reviews WHERE decision_of_review_id=?1)",
                          c.review_id));
    if (!decided) return persistence_error();
    if (*decided != 0) return validation_error("review has already been decided");

    // The findings are copied, so the decision row is complete by itself. Its status is one of the
    // three decisions and it names a review, so its own id can never pass the pending lookup as a
    // review to decide.
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO reviews(id,artefact_version_id,reviewer_id,status,"
                           "findings_json,note,decided_at,decision_of_review_id) "
                           "VALUES(?1,?2,?3,?4,?5,?6,datetime('now','utc'),?7)",
                           c.id, c.artefact_version_id, c.decided_by, c.status, *findings, c.note,
                           c.review_id));
    // Stays null for changes-requested and rejected, so approvalId is present in the result of
    // every successful decision.
    Json approval_id = nullptr;
    if (c.status == "approved") {
        PELMIRAN_TRY_ASSIGN(auto id, new_prefixed_id(db, "approval"));
        // The approval refers to c.id, the decision row inserted just above, and not to the
        // submitted review in c.review_id. The decision must therefore be written first.
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO approvals(id,review_id,artefact_version_id,approved_by,"
                               "decision) VALUES(?1,?2,?3,?4,'approved')",
                               id, c.id, c.artefact_version_id, c.decided_by));
        approval_id = std::move(id);
    }

    // Here id is the decision's and reviewId the submitted review's.
    Json data = Json::object();
    data["approvalId"] = std::move(approval_id);
    data["artefactVersionId"] = c.artefact_version_id;
    data["id"] = c.id;
    data["reviewId"] = c.review_id;
    data["status"] = c.status;
    return CommandOutcome{"review.decided", std::move(data)};
}

}  // namespace

// The decltype return type lets the invocability test answer "no" for a kind without an apply
// overload here. With a deduced return type the test would have to instantiate the body, and the
// build would fail.
HandlerResult execute_review_command(Database& db, const RepositoryCommand& command) {
    return apply_own_kinds(
        db, command,
        [](Database& d, const auto& kind) -> decltype(apply(d, kind)) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
