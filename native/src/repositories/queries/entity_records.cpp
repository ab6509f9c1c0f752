#include "repositories/queries/entity_records.h"

namespace pelmiran::repositories::queries {
namespace {

using enum Read;

constexpr Member kIssue[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"title", "title", Text},
    {"description", "description", Text},
    {"status", "status", Text},
    {"parentIssueId", "parent_issue_id", TextOrNull},
    {"createdAt", "created_at", Text},
    {"updatedAt", "updated_at", Text},
};

constexpr Member kMatterClaim[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"issueId", "issue_id", TextOrNull},
    {"text", "text", Text},
    {"assertingParty", "asserting_party", Text},
    {"classification", "classification", Text},
    {"status", "status", Text},
    {"createdAt", "created_at", Text},
    {"updatedAt", "updated_at", Text},
};

constexpr Member kLegalProposition[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"issueId", "issue_id", TextOrNull},
    // The proposition's own counter, not the scope revision.
    {"revision", "revision", Integer},
    {"text", "text", Text},
    {"jurisdiction", "jurisdiction", Text},
    {"effectiveDate", "effective_date", TextOrNull},
    {"status", "status", Text},
    {"createdAt", "created_at", Text},
    {"updatedAt", "updated_at", Text},
};

constexpr Member kEvidence[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"sourceSnapshotId", "source_snapshot_id", TextOrNull},
    {"exhibitNumber", "COALESCE(exhibit_number, '')", Text},
    {"description", "description", Text},
    {"admissibilityStatus", "admissibility_status", Text},
};

constexpr Member kParty[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"name", "name", Text},
    {"role", "role", Text},
    {"contactInfo", "contact_info", TextOrNull},
};

}  // namespace

const RecordSpec& party_record() {
    static const RecordSpec spec(kParty);
    return spec;
}
const RecordSpec& issue_record() {
    static const RecordSpec spec(kIssue);
    return spec;
}
const RecordSpec& matter_claim_record() {
    static const RecordSpec spec(kMatterClaim);
    return spec;
}
const RecordSpec& legal_proposition_record() {
    static const RecordSpec spec(kLegalProposition);
    return spec;
}
const RecordSpec& evidence_record() {
    static const RecordSpec spec(kEvidence);
    return spec;
}

}  // namespace pelmiran::repositories::queries
