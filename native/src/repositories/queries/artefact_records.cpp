#include "repositories/queries/artefact_records.h"

namespace pelmiran::repositories::queries {
namespace {

using enum Read;

constexpr Member kArtefact[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"kind", "kind", Text},
    {"title", "title", Text},
    {"currentVersionId", "current_version_id", TextOrNull},
    {"createdAt", "created_at", Text},
    {"updatedAt", "updated_at", Text},
};

// Every version carries its whole content: the page has no summary form to fall back on.
constexpr Member kArtefactVersion[] = {
    {"id", "id", Text},
    {"artefactId", "artefact_id", Text},
    {"versionNumber", "version_number", Integer},
    {"title", "title", Text},
    {"content", "content", Text},
    {"contentFormat", "content_format", Text},
    {"wordCount", "word_count", Integer},
    {"contentHash", "content_hash", Text},
    {"metadata", "metadata_json", JsonText, Fallback::EmptyObject},
    {"createdBy", "created_by", TextOrNull},
    {"createdAt", "created_at", Text},
};

// Qualified, so the same select list serves the join with the versions.
constexpr Member kReview[] = {
    {"id", "r.id", Text},
    {"artefactVersionId", "r.artefact_version_id", Text},
    {"reviewer", "r.reviewer_email, r.reviewer_id", EmailIdOrNull},
    {"status", "r.status", Text},
    {"findings", "r.findings_json", JsonText, Fallback::EmptyArray},
    {"note", "r.note", Text},
    {"submittedAt", "r.submitted_at", Text},
    {"decidedAt", "r.decided_at", TextOrNull},
    {"decisionOfReviewId", "r.decision_of_review_id", TextOrNull},
};

}  // namespace

const RecordSpec& artefact_record() {
    static const RecordSpec spec(kArtefact);
    return spec;
}
const RecordSpec& artefact_version_record() {
    static const RecordSpec spec(kArtefactVersion);
    return spec;
}
const RecordSpec& review_record() {
    static const RecordSpec spec(kReview);
    return spec;
}

}  // namespace pelmiran::repositories::queries
