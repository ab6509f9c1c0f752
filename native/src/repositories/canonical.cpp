// Issues, matter claims, legal propositions, evidence and parties of one matter. Every
// cross-reference (parent issue, issue, source snapshot) is enforced by the write itself: an insert
// selects its values only when the guard holds and an update carries the guard in its WHERE clause,
// so a failed guard changes no row and the changed-row count decides the answer. On create a zero
// count names the guarded entity; on update it names the row's own entity, whether the row is
// missing or the guard failed. Deletes run no checks; the schema leaves child issues, claims
// and propositions of a deleted issue in place with no issue.
#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

RepositoryResult<void> check_issue_status(std::string_view status) {
    return validate_allowed_value(
        status, {"candidate", "open", "resolved", "deferred", "superseded"}, "status");
}
RepositoryResult<void> check_claim_classification(std::string_view classification) {
    return validate_allowed_value(
        classification,
        {"document-backed", "user-confirmed", "client-allegation", "opponent-allegation",
         "admitted", "disputed", "inferred", "contradicted", "missing"},
        "classification");
}
RepositoryResult<void> check_claim_status(std::string_view status) {
    return validate_allowed_value(status, {"candidate", "accepted", "withdrawn", "superseded"},
                                  "status");
}
RepositoryResult<void> check_proposition_status(std::string_view status) {
    return validate_allowed_value(
        status, {"candidate", "researched", "support-checked", "accepted", "superseded"}, "status");
}
RepositoryResult<void> check_admissibility(std::string_view status) {
    return validate_allowed_value(status, {"unmarked", "marked", "proved", "objected"},
                                  "admissibilityStatus");
}

// The three checks every create and update begins with; the main text is labelled "text"
// whatever the kind calls it.
template <class K>
RepositoryResult<void> check_common(const K& k, std::string_view main_text) {
    PELMIRAN_TRY(validate_required_text(k.id, "id"));
    PELMIRAN_TRY(validate_required_text(k.matter_id, "matterId"));
    return validate_required_text(main_text, "text");
}

HandlerResult single_row(RepositoryResult<std::int64_t> changed, std::string_view entity,
                         std::string_view event_type, const std::string& id) {
    if (!changed.ok()) return changed.error();
    PELMIRAN_TRY(expect_single_row(changed.value(), entity));
    return CommandOutcome{std::string(event_type), Json{{"id", id}}};
}

template <class K>
HandlerResult remove(Database& db, std::string_view sql, const K& k, std::string_view entity,
                     std::string_view event_type) {
    return single_row(run_write(db, sql, k.id, k.matter_id), entity, event_type, k.id);
}

// The guard of a reference to an issue of the matter: ?2 is the matter, the given parameter
// the issue (absent passes).
#define ISSUE_OF_MATTER(p) \
    "(" p " IS NULL OR EXISTS (SELECT 1 FROM issues WHERE id = " p " AND matter_id = ?2))"
// A snapshot (?3) whose source belongs to the matter (?2) or to no matter (shared by all).
#define SNAPSHOT_OF_MATTER                                                             \
    "EXISTS (SELECT 1 FROM source_snapshots ss JOIN sources s ON s.id = ss.source_id " \
    "WHERE ss.id = ?3 AND (s.matter_id IS NULL OR s.matter_id = ?2))"

// A parent that lies below the issue would close a loop that no walk up the tree leaves. The
// walk goes up from the proposed parent within the matter; UNION ends it on loops already
// stored.
RepositoryResult<void> refuse_descendant_parent(Database& db, const IssueUpdate& u) {
    if (!u.parent_issue_id) return {};
    PELMIRAN_TRY_ASSIGN(
        auto below,
        read_one<std::int64_t>(db,
                               "WITH RECURSIVE ancestors(id) AS (SELECT ?1 UNION SELECT "
                               "i.parent_issue_id FROM issues i JOIN ancestors a ON i.id = a.id "
                               "WHERE i.matter_id = ?2 AND i.parent_issue_id IS NOT NULL) "
                               "SELECT 1 FROM ancestors WHERE id = ?3 LIMIT 1",
                               *u.parent_issue_id, u.matter_id, u.id));
    if (below) return validation_error("parentIssueId cannot reference a descendant");
    return {};
}

HandlerResult apply(Database& db, const IssueCreate& c) {
    PELMIRAN_TRY(check_common(c, c.title));
    const std::string status = c.status.value_or("candidate");
    PELMIRAN_TRY(check_issue_status(status));
    return single_row(
        run_write(db,
                  "INSERT INTO issues (id, matter_id, title, description, status, "
                  "parent_issue_id) SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE " ISSUE_OF_MATTER("?6"),
                  c.id, c.matter_id, c.title, c.description.value_or(std::string()), status,
                  c.parent_issue_id),
        "parentIssue", "issue.created", c.id);
}

HandlerResult apply(Database& db, const IssueUpdate& u) {
    PELMIRAN_TRY(check_common(u, u.title));
    PELMIRAN_TRY(check_issue_status(u.status));
    if (u.parent_issue_id && *u.parent_issue_id == u.id)
        return validation_error("parentIssueId cannot reference itself");
    PELMIRAN_TRY(refuse_descendant_parent(db, u));
    return single_row(
        run_write(db,
                  "UPDATE issues SET title = ?3, description = ?4, status = ?5, "
                  "parent_issue_id = ?6, updated_at = datetime('now','utc') WHERE id = ?1 AND "
                  "matter_id = ?2 AND " ISSUE_OF_MATTER("?6"),
                  u.id, u.matter_id, u.title, u.description, u.status, u.parent_issue_id),
        "issue", "issue.updated", u.id);
}

HandlerResult apply(Database& db, const IssueDelete& d) {
    return remove(db, "DELETE FROM issues WHERE id = ?1 AND matter_id = ?2", d, "issue",
                  "issue.deleted");
}

template <class K>
RepositoryResult<void> check_claim(const K& k, std::string_view status) {
    PELMIRAN_TRY(check_common(k, k.text));
    PELMIRAN_TRY(validate_required_text(k.asserting_party, "assertingParty"));
    PELMIRAN_TRY(check_claim_classification(k.classification));
    return check_claim_status(status);
}

HandlerResult apply(Database& db, const MatterClaimCreate& c) {
    const std::string status = c.status.value_or("candidate");
    PELMIRAN_TRY(check_claim(c, status));
    return single_row(
        run_write(db,
                  "INSERT INTO matter_claims (id, matter_id, issue_id, text, asserting_party, "
                  "classification, status) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
                  "WHERE " ISSUE_OF_MATTER("?3"),
                  c.id, c.matter_id, c.issue_id, c.text, c.asserting_party, c.classification,
                  status),
        "issue", "matterClaim.created", c.id);
}

HandlerResult apply(Database& db, const MatterClaimUpdate& u) {
    PELMIRAN_TRY(check_claim(u, u.status));
    return single_row(
        run_write(db,
                  "UPDATE matter_claims SET issue_id = ?3, text = ?4, asserting_party = ?5, "
                  "classification = ?6, status = ?7, updated_at = datetime('now','utc') "
                  "WHERE id = ?1 AND matter_id = ?2 AND " ISSUE_OF_MATTER("?3"),
                  u.id, u.matter_id, u.issue_id, u.text, u.asserting_party, u.classification,
                  u.status),
        "matterClaim", "matterClaim.updated", u.id);
}

HandlerResult apply(Database& db, const MatterClaimDelete& d) {
    return remove(db, "DELETE FROM matter_claims WHERE id = ?1 AND matter_id = ?2", d,
                  "matterClaim", "matterClaim.deleted");
}

template <class K>
RepositoryResult<void> check_proposition(const K& k, std::string_view status) {
    PELMIRAN_TRY(check_common(k, k.text));
    PELMIRAN_TRY(validate_required_text(k.jurisdiction, "jurisdiction"));
    if (k.effective_date) PELMIRAN_TRY(validate_calendar_date(*k.effective_date, "effectiveDate"));
    if (k.revision < 0) return validation_error("revision must be non-negative");
    return check_proposition_status(status);
}

HandlerResult apply(Database& db, const LegalPropositionCreate& c) {
    const std::string status = c.status.value_or("candidate");
    PELMIRAN_TRY(check_proposition(c, status));
    return single_row(
        run_write(db,
                  "INSERT INTO legal_propositions (id, matter_id, issue_id, revision, text, "
                  "jurisdiction, effective_date, status) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 "
                  "WHERE " ISSUE_OF_MATTER("?3"),
                  c.id, c.matter_id, c.issue_id, c.revision, c.text, c.jurisdiction,
                  c.effective_date, status),
        "issue", "legalProposition.created", c.id);
}

HandlerResult apply(Database& db, const LegalPropositionUpdate& u) {
    PELMIRAN_TRY(check_proposition(u, u.status));
    return single_row(
        run_write(db,
                  "UPDATE legal_propositions SET issue_id = ?3, revision = ?4, text = ?5, "
                  "jurisdiction = ?6, effective_date = ?7, status = ?8, "
                  "updated_at = datetime('now','utc') WHERE id = ?1 AND matter_id = ?2 "
                  "AND " ISSUE_OF_MATTER("?3"),
                  u.id, u.matter_id, u.issue_id, u.revision, u.text, u.jurisdiction,
                  u.effective_date, u.status),
        "legalProposition", "legalProposition.updated", u.id);
}

HandlerResult apply(Database& db, const LegalPropositionDelete& d) {
    return remove(db, "DELETE FROM legal_propositions WHERE id = ?1 AND matter_id = ?2", d,
                  "legalProposition", "legalProposition.deleted");
}

template <class K>
RepositoryResult<void> check_evidence(const K& k, std::string_view admissibility) {
    PELMIRAN_TRY(check_common(k, k.description));
    PELMIRAN_TRY(validate_required_text(k.source_snapshot_id, "sourceSnapshotId"));
    return check_admissibility(admissibility);
}

HandlerResult apply(Database& db, const EvidenceCreate& c) {
    const std::string admissibility = c.admissibility_status.value_or("unmarked");
    PELMIRAN_TRY(check_evidence(c, admissibility));
    return single_row(run_write(db,
                                "INSERT INTO evidence (id, matter_id, source_snapshot_id, "
                                "exhibit_number, description, admissibility_status) SELECT ?1, "
                                "?2, ?3, ?4, ?5, ?6 WHERE " SNAPSHOT_OF_MATTER,
                                c.id, c.matter_id, c.source_snapshot_id, c.exhibit_number,
                                c.description, admissibility),
                      "sourceSnapshot", "evidence.created", c.id);
}

HandlerResult apply(Database& db, const EvidenceUpdate& u) {
    PELMIRAN_TRY(check_evidence(u, u.admissibility_status));
    return single_row(run_write(db,
                                "UPDATE evidence SET source_snapshot_id = ?3, exhibit_number = ?4, "
                                "description = ?5, admissibility_status = ?6 WHERE id = ?1 AND "
                                "matter_id = ?2 AND " SNAPSHOT_OF_MATTER,
                                u.id, u.matter_id, u.source_snapshot_id, u.exhibit_number,
                                u.description, u.admissibility_status),
                      "evidence", "evidence.updated", u.id);
}

HandlerResult apply(Database& db, const EvidenceDelete& d) {
    return remove(db, "DELETE FROM evidence WHERE id = ?1 AND matter_id = ?2", d, "evidence",
                  "evidence.deleted");
}

// A party the matter does not hold yet. The same identifier again is refused like any other
// create: the page makes it from what the party was taken from, so a second add of the same
// item names the party already there.
HandlerResult apply(Database& db, const PartyAdd& c) {
    PELMIRAN_TRY(check_common(c, c.name));
    const std::string role = c.role.value_or("Other");
    PELMIRAN_TRY(validate_allowed_value(
        role, {"Petitioner", "Respondent", "Accused", "Complainant", "Other"}, "role"));
    return single_row(run_write(db,
                                "INSERT INTO parties (id, matter_id, name, role, contact_info) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)",
                                c.id, c.matter_id, c.name, role, c.contact_info),
                      "party", "party.added", c.id);
}

#undef ISSUE_OF_MATTER
#undef SNAPSHOT_OF_MATTER

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Canonical);

HandlerResult execute_canonical_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Canonical>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
