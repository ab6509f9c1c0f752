#include "repositories/controlled_drafting/contract/approval.h"

#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/contract/receipts.h"
#include "repositories/controlled_drafting/contract/shape.h"
#include "repositories/controlled_drafting/trusted_signature.h"
#include "repositories/helpers.h"

namespace pelmiran::controlled_drafting {

using repositories::not_found;
using repositories::persistence_error;
using repositories::RepositoryResult;
using repositories::validation_error;

namespace {

constexpr std::string_view kPolicyInvalid = "controlled approval policy invalid";
constexpr std::string_view kSelfApprovalDenied = "controlled self approval denied";
constexpr std::string_view kBindingInvalid = "controlled approval candidate binding invalid";

constexpr std::string_view kCandidateSql =
    "SELECT v.content_hash,v.metadata_json,c.review_id,c.desktop_request_id FROM "
    "controlled_drafting_proposals c "
    "JOIN artefact_versions v ON v.id=c.artefact_version_id WHERE c.matter_id=?1 AND "
    "c.artefact_id=?2 AND "
    "c.artefact_version_id=?3";
constexpr std::string_view kTaskSql =
    "SELECT task_json FROM run_outbox WHERE desktop_request_id=?1";
constexpr std::string_view kBaseSql =
    "SELECT a.current_version_id,v.content_hash FROM artefacts a JOIN artefact_versions v ON "
    "v.id=?2 AND "
    "v.artefact_id=a.id WHERE a.id=?1 AND a.matter_id=?3";

struct Candidate {
    std::string content_hash;
    std::string metadata_json;
    std::string review_id;
    std::string desktop_request_id;
};

struct Base {
    std::optional<std::string> current_version_id;
    std::string content_hash;
};

// Runs a read with text parameters; answers the columns of its one row as texts (NULL as
// absent), nothing when there is no row, and the persistence error for any failure.
RepositoryResult<std::optional<std::vector<std::optional<std::string>>>> read_row(
    Database& db, std::string_view sql, std::initializer_list<std::string_view> params) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    int index = 1;
    for (auto p : params)
        if (!(*stmt.value()).bind_text(index++, p).ok()) return persistence_error();
    auto row = (*stmt.value()).step();
    if (!row.ok()) return persistence_error();
    if (!row.value()) return std::optional<std::vector<std::optional<std::string>>>();
    std::vector<std::optional<std::string>> columns;
    for (int i = 0; i < (*stmt.value()).column_count(); ++i)
        columns.push_back((*stmt.value()).column_text_opt(i));
    return std::optional<std::vector<std::optional<std::string>>>(std::move(columns));
}

RepositoryResult<Json> parse_stored(const std::optional<std::string>& text) {
    if (!text) return persistence_error();
    auto parsed = parse_json(*text);
    if (!parsed.ok()) return persistence_error();
    return std::move(parsed.value());
}

// A text member of a stored object, or nothing.
std::optional<std::string_view> stored_text(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

RepositoryResult<Instant> read_instant(const Json& receipt, std::string_view name,
                                       std::string_view invalid) {
    PELMIRAN_TRY_ASSIGN(auto text, envelope_text(receipt, name));
    auto instant = parse_rfc3339(text);
    if (!instant) return validation_error(invalid);
    return *instant;
}

RepositoryResult<void> check_policy(const Json& receipt, std::string_view matter_id, Instant issued,
                                    Instant expires, Instant now) {
    const Json& version = receipt.at("receiptVersion");
    // The JSON integer 1 only: 1.0 and "1" are not it.
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1)
        return validation_error(kPolicyInvalid);
    PELMIRAN_TRY_ASSIGN(auto matter, envelope_text(receipt, "matterReference"));
    if (matter != matter_id) return validation_error(kPolicyInvalid);
    PELMIRAN_TRY_ASSIGN(auto entitlement, envelope_text(receipt, "entitlement"));
    if (entitlement != "controlled_drafting.approve") return validation_error(kPolicyInvalid);
    PELMIRAN_TRY_ASSIGN(auto role, envelope_text(receipt, "role"));
    if (role != "partner" && role != "senior-reviewer" && role != "controlled-draft-approver")
        return validation_error(kPolicyInvalid);
    PELMIRAN_TRY_ASSIGN(auto decision, envelope_text(receipt, "decision"));
    if (decision != "approved" && decision != "rejected") return validation_error(kPolicyInvalid);
    if (issued > now || !(expires > now)) return validation_error(kPolicyInvalid);
    return {};
}

RepositoryResult<void> check_self_approval(const Json& receipt, const Json& task) {
    const bool allowed = receipt.at("selfApprovalAllowed") == Json(true);
    PELMIRAN_TRY_ASSIGN(auto tenant, envelope_text(receipt, "tenantId"));
    if (stored_text(task, "tenantId") != tenant) return validation_error(kSelfApprovalDenied);
    PELMIRAN_TRY_ASSIGN(auto organization, envelope_text(receipt, "organizationId"));
    if (stored_text(task, "organizationId") != organization)
        return validation_error(kSelfApprovalDenied);
    PELMIRAN_TRY_ASSIGN(auto principal, envelope_text(receipt, "principalId"));
    // A task that names no principal cannot show that the approver is someone else.
    const auto author = stored_text(task, "principalId");
    if (!allowed && (!author || *author == principal)) return validation_error(kSelfApprovalDenied);
    return {};
}

// The receipt's text member equals `expected`; a receipt member that is not a text is the
// envelope's field error, a difference the binding error.
RepositoryResult<void> receipt_member_equals(const Json& receipt, std::string_view name,
                                             std::string_view expected) {
    PELMIRAN_TRY_ASSIGN(auto value, envelope_text(receipt, name));
    if (value != expected) return validation_error(kBindingInvalid);
    return {};
}

}  // namespace

RepositoryResult<VerifiedApproval> verify_approval_receipt(Database& db, std::string_view matter_id,
                                                           const Json& receipt) {
    return verify_approval_receipt_at(db, matter_id, receipt, utc_now());
}

RepositoryResult<VerifiedApproval> verify_approval_receipt_at(Database& db,
                                                              std::string_view matter_id,
                                                              const Json& receipt, Instant now) {
    PELMIRAN_TRY(check_strict_shape(receipt, {"receiptVersion",
                                              "receiptId",
                                              "tenantId",
                                              "principalId",
                                              "organizationId",
                                              "matterReference",
                                              "candidateArtefactId",
                                              "candidateVersionId",
                                              "candidateContentHash",
                                              "baseArtefactId",
                                              "baseVersionId",
                                              "baseContentHash",
                                              "resultId",
                                              "resultDigest",
                                              "runId",
                                              "reviewId",
                                              "role",
                                              "entitlement",
                                              "decision",
                                              "selfApprovalAllowed",
                                              "issuedAt",
                                              "expiresAt",
                                              "issuer",
                                              "issuerCapabilityDigest",
                                              "signingKeyId",
                                              "signatureAlgorithm",
                                              "signedPayloadDigest",
                                              "signature",
                                              "receiptDigest"}));

    PELMIRAN_TRY_ASSIGN(auto issued,
                        read_instant(receipt, "issuedAt", "approval issuedAt invalid"));
    PELMIRAN_TRY_ASSIGN(auto expires,
                        read_instant(receipt, "expiresAt", "approval expiry invalid"));
    PELMIRAN_TRY(check_policy(receipt, matter_id, issued, expires, now));

    PELMIRAN_TRY(check_signed_receipt(
        receipt, kPurposeControlledApproval,
        {"controlled approval signed digest invalid", "controlled approval receipt digest invalid",
         "controlled approval signature untrusted"}));

    PELMIRAN_TRY_ASSIGN(auto candidate_version, envelope_text(receipt, "candidateVersionId"));
    PELMIRAN_TRY_ASSIGN(auto candidate_artefact, envelope_text(receipt, "candidateArtefactId"));
    PELMIRAN_TRY_ASSIGN(
        auto candidate_row,
        read_row(db, kCandidateSql, {matter_id, candidate_artefact, candidate_version}));
    if (!candidate_row) return not_found("controlledCandidate");
    const auto& c = *candidate_row;
    if (!c[0] || !c[2] || !c[3]) return persistence_error();
    const Candidate candidate{*c[0], c[1].value_or(""), *c[2], *c[3]};
    PELMIRAN_TRY_ASSIGN(auto metadata, parse_stored(c[1]));

    PELMIRAN_TRY_ASSIGN(auto task_row, read_row(db, kTaskSql, {candidate.desktop_request_id}));
    if (!task_row) return persistence_error();
    PELMIRAN_TRY_ASSIGN(auto task, parse_stored((*task_row)[0]));

    PELMIRAN_TRY(check_self_approval(receipt, task));

    PELMIRAN_TRY_ASSIGN(auto base_version, envelope_object(task, "baseVersion"));
    PELMIRAN_TRY_ASSIGN(auto document_id, binding_text(*base_version, "documentId"));
    PELMIRAN_TRY_ASSIGN(auto document_version_id, binding_text(*base_version, "documentVersionId"));

    PELMIRAN_TRY_ASSIGN(auto base_row,
                        read_row(db, kBaseSql, {document_id, document_version_id, matter_id}));
    if (!base_row) return not_found("controlledBase");
    if (!(*base_row)[1]) return persistence_error();
    const Base base{(*base_row)[0], *(*base_row)[1]};

    if (!base.current_version_id || *base.current_version_id != document_version_id)
        return validation_error(kBindingInvalid);
    PELMIRAN_TRY_ASSIGN(auto base_hash, binding_text(*base_version, "contentHash"));
    if (ensure_sha256_prefix(base.content_hash) != base_hash)
        return validation_error(kBindingInvalid);
    PELMIRAN_TRY(receipt_member_equals(receipt, "candidateContentHash",
                                       ensure_sha256_prefix(candidate.content_hash)));
    PELMIRAN_TRY(receipt_member_equals(receipt, "baseArtefactId", document_id));
    PELMIRAN_TRY(receipt_member_equals(receipt, "baseVersionId", document_version_id));
    PELMIRAN_TRY(receipt_member_equals(receipt, "baseContentHash", base_hash));
    for (const char* name : {"resultId", "resultDigest", "runId"}) {
        const auto stored = stored_text(metadata, name);
        if (!stored) return validation_error(kBindingInvalid);
        PELMIRAN_TRY(receipt_member_equals(receipt, name, *stored));
    }
    PELMIRAN_TRY(receipt_member_equals(receipt, "reviewId", candidate.review_id));

    PELMIRAN_TRY_ASSIGN(auto receipt_id, envelope_text(receipt, "receiptId"));
    PELMIRAN_TRY_ASSIGN(auto principal, envelope_text(receipt, "principalId"));
    PELMIRAN_TRY_ASSIGN(auto decision, envelope_text(receipt, "decision"));
    return VerifiedApproval{std::string(receipt_id),         std::string(principal),
                            std::string(decision),           candidate.review_id,
                            std::string(candidate_artefact), std::string(candidate_version)};
}

}  // namespace pelmiran::controlled_drafting
