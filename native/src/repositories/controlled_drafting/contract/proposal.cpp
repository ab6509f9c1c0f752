/*
 * Decides whether a drafting result may become a candidate version, and builds that candidate when
 * it may. Control runs through verify_drafting_contract_at: shapes first, then the task's
 * authorization, the run outbox row, the downloaded bytes, the matter and digest bindings, the
 * stored base version, the receipts and the redlines. Later steps rely on earlier ones: members
 * are read with at() only after the shape check, and the receipts are checked against a digest
 * computed just before. The first failure is returned at once. The database is read by two SELECT
 * statements here and is not written by them.
 */
#include "repositories/controlled_drafting/contract/proposal.h"

#include <array>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/contract/receipts.h"
#include "repositories/controlled_drafting/contract/shape.h"
#include "repositories/controlled_drafting/trusted_signature.h"
#include "repositories/helpers.h"
#include "text/utf8_check.h"

namespace pelmiran::controlled_drafting {

using repositories::not_found;
using repositories::persistence_error;
using repositories::RepositoryResult;
using repositories::validation_error;

namespace {

// ---- the shapes of the drafting protocol, declared once ----

using Names = std::span<const std::string_view>;

// Both spans only view the constant arrays below, so an array used in a Shape must have static
// storage. An empty optional span means that the required names are the whole shape.
struct Shape {
    Names required;
    Names optional;
};

// The later steps call at() on authorizationReceipt and baseVersion, so those two names must stay
// in this required list.
constexpr std::string_view kTaskRequired[] = {"protocolVersion",
                                              "taskType",
                                              "taskVersion",
                                              "tenantId",
                                              "principalId",
                                              "organizationId",
                                              "matterReference",
                                              "matterRevision",
                                              "inputRevisions",
                                              "requestedSourceScope",
                                              "inputReferences",
                                              "resourceBudget",
                                              "documentType",
                                              "proposalOnly",
                                              "noCanonicalMutation",
                                              "baseVersion",
                                              "sourceSpans",
                                              "priorResults",
                                              "template",
                                              "draftingInstructions",
                                              "policy",
                                              "authorizationReceipt"};
constexpr std::string_view kTaskOptional[] = {"corpusManifestId", "contextManifest",
                                              "policyLabels"};
// The last four names other than completedAt (the three receipt members and resultDigest) are left
// out when the proposal digest is computed; a new member added here is covered by that digest.
constexpr std::string_view kResultRequired[] = {"protocolVersion",
                                                "resultVersion",
                                                "resultId",
                                                "taskType",
                                                "documentType",
                                                "proposalOnly",
                                                "noCanonicalMutation",
                                                "matterReference",
                                                "matterRevision",
                                                "baseVersion",
                                                "template",
                                                "taskDigest",
                                                "executionManifestDigest",
                                                "modelOperation",
                                                "sections",
                                                "assertions",
                                                "authorities",
                                                "verificationStatus",
                                                "provenance",
                                                "confidence",
                                                "outstandingIssues",
                                                "redlineProposals",
                                                "componentReceipts",
                                                "subjectReceipt",
                                                "terminalReceipt",
                                                "completedAt",
                                                "resultDigest"};
// One list serves both the task's and the result's baseVersion, which must also be equal in value
// later on.
constexpr std::string_view kVersionBinding[] = {
    "documentId",         "documentVersionId",    "revision",  "contentHash", "lifecycle",
    "editableTextDigest", "editableTextEncoding", "offsetUnit"};
constexpr std::string_view kTemplateBinding[] = {
    "templateId", "templateVersionId", "templateDigest", "schemaVersion", "revision", "lifecycle"};
constexpr std::string_view kAuthorizationReceipt[] = {"receiptVersion",
                                                      "receiptId",
                                                      "tenantId",
                                                      "principalId",
                                                      "organizationId",
                                                      "matterReference",
                                                      "matterRevision",
                                                      "taskType",
                                                      "taskVersion",
                                                      "selectionDigest",
                                                      "policyDigest",
                                                      "issuedAt",
                                                      "expiresAt",
                                                      "issuer",
                                                      "issuerCapabilityDigest",
                                                      "signingKeyId",
                                                      "signatureAlgorithm",
                                                      "signedPayloadDigest",
                                                      "signature",
                                                      "receiptDigest"};
constexpr std::string_view kModelOperation[] = {
    "operationId",  "attempt",        "requestDigest", "egressDecisionDigest",
    "outputDigest", "proposalDigest", "usageDigest",   "inputTokens",
    "outputTokens", "costMicros",     "latencyMs",     "operationDigest"};
constexpr std::string_view kProvenance[] = {
    "sourceSpanIds",     "priorResultIds",        "evidenceSlices", "priorEvidencePaths",
    "templateVersionId", "baseDocumentVersionId", "matterRevision"};
constexpr std::string_view kConfidence[] = {"score", "band", "uncertainty", "rationale"};
constexpr std::string_view kSection[] = {"sectionId", "heading", "clauses"};
constexpr std::string_view kClause[] = {"clauseId",     "text",       "assertionIds",
                                        "authorityIds", "provenance", "confidence"};
// A clause's support status is a member every Runtime result carries (the page's protocol check
// requires it before the result reaches here), so it is allowed; its value is the page's to read.
constexpr std::string_view kClauseOptional[] = {"heading", "supportStatus"};
constexpr std::string_view kAssertion[] = {"assertionId",   "statement",    "supportType",
                                           "sourceSpanIds", "authorityIds", "provenance"};
constexpr std::string_view kAuthority[] = {"authorityId", "citation", "verificationStatus",
                                           "proposition", "provenance"};
constexpr std::string_view kAuthorityOptional[] = {"verificationReportId", "verificationFindingId",
                                                   "propositionId"};
// The base version id, the editable text digest and the offset unit repeat what the base binding
// says; verify_redlines compares all three.
constexpr std::string_view kRedline[] = {"editId",
                                         "operation",
                                         "baseDocumentVersionId",
                                         "baseEditableTextDigest",
                                         "offsetUnit",
                                         "startOffset",
                                         "endOffset",
                                         "proposedText",
                                         "rationale",
                                         "sourceClauseIds"};
// Component, subject and terminal receipts share this one shape. The authorization receipt has its
// own list, with an expiry and a policy digest.
constexpr std::string_view kSignedReceipt[] = {"receiptVersion",
                                               "receiptId",
                                               "receiptKind",
                                               "subjectId",
                                               "subjectDigest",
                                               "taskDigest",
                                               "executionManifestDigest",
                                               "parentReceiptDigests",
                                               "modelOperationDigest",
                                               "tenantId",
                                               "principalId",
                                               "organizationId",
                                               "matterReference",
                                               "runId",
                                               "terminal",
                                               "issuedAt",
                                               "issuer",
                                               "issuerCapabilityDigest",
                                               "signingKeyId",
                                               "signatureAlgorithm",
                                               "signedPayloadDigest",
                                               "signature",
                                               "receiptDigest"};

constexpr Shape kTask{kTaskRequired, kTaskOptional};
constexpr Shape kResult{kResultRequired, {}};
constexpr Shape kVersionBindingShape{kVersionBinding, {}};
constexpr Shape kTemplateShape{kTemplateBinding, {}};
constexpr Shape kAuthorizationShape{kAuthorizationReceipt, {}};
constexpr Shape kModelOperationShape{kModelOperation, {}};
constexpr Shape kProvenanceShape{kProvenance, {}};
constexpr Shape kConfidenceShape{kConfidence, {}};
constexpr Shape kSectionShape{kSection, {}};
constexpr Shape kClauseShape{kClause, kClauseOptional};
constexpr Shape kAssertionShape{kAssertion, {}};
constexpr Shape kAuthorityShape{kAuthority, kAuthorityOptional};
constexpr Shape kRedlineShape{kRedline, {}};
constexpr Shape kSignedReceiptShape{kSignedReceipt, {}};

// Pins the sizes of three lists, so adding or removing a name fails to compile until the count
// here is changed with it.
static_assert(std::size(kTaskRequired) == 22 && std::size(kResultRequired) == 27 &&
              std::size(kSignedReceipt) == 23);

RepositoryResult<void> check_shape(const Json& value, const Shape& shape) {
    return check_strict_shape(value, shape.required, shape.optional);
}

// An object member that must be an object of its own shape.
RepositoryResult<const Json*> nested(const Json& object, std::string_view name,
                                     const Shape& shape) {
    PELMIRAN_TRY_ASSIGN(auto member, envelope_object(object, name));
    PELMIRAN_TRY(check_shape(*member, shape));
    // The pointer refers into the caller's object and nothing is copied, so it is valid only as
    // long as that object is.
    return member;
}

// An array member whose every element has the shape.
RepositoryResult<const Json*> nested_array(const Json& object, std::string_view name,
                                           const Shape& shape) {
    PELMIRAN_TRY_ASSIGN(auto member, envelope_array(object, name));
    // An empty array passes, and the first element of the wrong shape ends the loop with its
    // error.
    for (const Json& element : *member) PELMIRAN_TRY(check_shape(element, shape));
    return member;
}

// Must run before the other checks, which take members of the task and result for granted. The
// task is checked in full before the result, so a fault in both is reported for the task.
RepositoryResult<void> check_shapes(const Json& task, const Json& result) {
    PELMIRAN_TRY(check_shape(task, kTask));
    PELMIRAN_TRY(nested(task, "baseVersion", kVersionBindingShape));
    PELMIRAN_TRY(nested(task, "template", kTemplateShape));
    PELMIRAN_TRY(nested(task, "authorizationReceipt", kAuthorizationShape));

    PELMIRAN_TRY(check_shape(result, kResult));
    PELMIRAN_TRY(nested(result, "modelOperation", kModelOperationShape));
    PELMIRAN_TRY(nested(result, "baseVersion", kVersionBindingShape));
    PELMIRAN_TRY(nested(result, "template", kTemplateShape));
    PELMIRAN_TRY(nested(result, "provenance", kProvenanceShape));
    PELMIRAN_TRY(nested(result, "confidence", kConfidenceShape));

    // The section shapes are settled first, so the loop below can go one level down into the
    // clauses of each.
    PELMIRAN_TRY_ASSIGN(auto sections, nested_array(result, "sections", kSectionShape));
    for (const Json& section : *sections)
        PELMIRAN_TRY(nested_array(section, "clauses", kClauseShape));
    PELMIRAN_TRY(nested_array(result, "assertions", kAssertionShape));
    PELMIRAN_TRY(nested_array(result, "authorities", kAuthorityShape));
    PELMIRAN_TRY(nested_array(result, "redlineProposals", kRedlineShape));

    // The kinds of all three receipt members are settled before any receipt is checked in detail,
    // so a terminalReceipt that is not an object is reported ahead of a misshapen component
    // receipt.
    PELMIRAN_TRY_ASSIGN(auto components, envelope_array(result, "componentReceipts"));
    PELMIRAN_TRY_ASSIGN(auto subject, envelope_object(result, "subjectReceipt"));
    PELMIRAN_TRY_ASSIGN(auto terminal, envelope_object(result, "terminalReceipt"));
    for (const Json& component : *components)
        PELMIRAN_TRY(check_shape(component, kSignedReceiptShape));
    PELMIRAN_TRY(check_shape(*subject, kSignedReceiptShape));
    PELMIRAN_TRY(check_shape(*terminal, kSignedReceiptShape));
    return {};
}

// ---- the task's authorization receipt ----

constexpr std::string_view kAuthorizationBindingInvalid = "drafting authorization binding invalid";

// Ties the authorization receipt to this very task in steps: the selection digest, the policy
// digest, the shared identity fields, the expiry and last the signature. The caller must have run
// check_shapes.
RepositoryResult<void> verify_authorization(const Json& task, Instant now) {
    const Json& receipt = task.at("authorizationReceipt");

    // The receipt is left out because it carries this digest itself; a digest over the whole task
    // could not be stated inside that task.
    PELMIRAN_TRY_ASSIGN(auto selection,
                        canonical_payload_digest_without(task, {"authorizationReceipt"}));
    PELMIRAN_TRY_ASSIGN(auto stated_selection, envelope_text(receipt, "selectionDigest"));
    if (selection != stated_selection)
        return validation_error("drafting authorization selection digest invalid");

    PELMIRAN_TRY_ASSIGN(auto policy, envelope_object(task, "policy"));
    // The policy states its own digest as a member, so that member is dropped before the digest is
    // recomputed.
    PELMIRAN_TRY_ASSIGN(auto policy_digest,
                        canonical_payload_digest_without(*policy, {"policyDigest"}));
    PELMIRAN_TRY_ASSIGN(auto receipt_policy, envelope_text(receipt, "policyDigest"));
    PELMIRAN_TRY_ASSIGN(auto own_policy, envelope_text(*policy, "policyDigest"));
    // Two comparisons make three values equal: the recomputed digest, the one in the receipt and
    // the one in the policy. Changing the policy without a matching receipt fails here.
    if (policy_digest != receipt_policy || receipt_policy != own_policy)
        return validation_error(kAuthorizationBindingInvalid);

    for (const char* name : {"tenantId", "principalId", "organizationId", "matterReference"}) {
        PELMIRAN_TRY_ASSIGN(auto theirs, envelope_text(receipt, name));
        PELMIRAN_TRY_ASSIGN(auto ours, envelope_text(task, name));
        if (theirs != ours) return validation_error(kAuthorizationBindingInvalid);
    }

    PELMIRAN_TRY_ASSIGN(auto expires_text, envelope_text(receipt, "expiresAt"));
    const auto expires = parse_rfc3339(expires_text);
    if (!expires) return validation_error("authorization expiry invalid");
    // The expiry must lie strictly after now; a receipt whose expiry equals the moment of
    // verification is already refused.
    if (!(*expires > now)) return validation_error(kAuthorizationBindingInvalid);

    // The three messages are positional: signed digest, receipt digest, signature. Reordering them
    // would report the wrong cause.
    return check_signed_receipt(receipt, kPurposeRuntime,
                                {"drafting authorization signed digest invalid",
                                 "drafting authorization receipt digest invalid",
                                 "drafting authorization signature is untrusted"});
}

// ---- the run outbox row ----

struct OutboxRun {
    // Compared with the caller's task as parsed JSON, not as text.
    std::string task_json;
    // Compared with the canonical digest of the whole task, authorization receipt included.
    std::string task_hash;
    std::string run_id;
    // Compared with a digest of the downloaded bytes exactly as received, not of their canonical
    // form.
    std::string result_hash;
    std::string state;
};

// Finds the run by request and matter together, so a request id that belongs to another matter
// gives the same not-found answer as an unknown one.
RepositoryResult<OutboxRun> read_outbox_run(Database& db, std::string_view matter_id,
                                            std::string_view desktop_request_id) {
    using Text = std::optional<std::string>;
    // Each column is read as optional so that an SQL NULL can be told apart from an empty text.
    PELMIRAN_TRY_ASSIGN(auto row, (repositories::read_one<Text, Text, Text, Text, Text, Text>(
                                      db,
                                      "SELECT task_json,task_hash,cloud_run_id,result_hash,"
                                      "result_run_id,state FROM run_outbox WHERE "
                                      "desktop_request_id=?1 AND matter_id=?2",
                                      desktop_request_id, matter_id)));
    if (!row) return not_found("controlledDraftingRun");
    auto& [task_json, task_hash, cloud_run, result_hash, result_run, state] = *row;
    // This test must stay ahead of the dereferences below. A NULL in any of the six columns is
    // reported as a persistence error, not as a fault in the caller's input.
    if (!task_json || !task_hash || !cloud_run || !result_hash || !result_run || !state)
        return persistence_error();
    // Two states are accepted, and the run that produced the result must be the run that was
    // started. After this the two ids are equal, so only one is kept.
    if ((*state != "acknowledged" && *state != "downloaded") || *cloud_run != *result_run)
        return validation_error("controlled drafting run is not a verified download");
    // The texts are moved out of the row, which is not read again.
    return OutboxRun{std::move(*task_json), std::move(*task_hash), std::move(*cloud_run),
                     std::move(*result_hash), std::move(*state)};
}

// ---- the base version ----

struct BaseVersion {
    std::optional<std::string> current_version_id;
    std::string content_hash;
    std::string content;
};

constexpr std::string_view kStaleBase = "controlled drafting base is stale or cross-artefact";

// Confirms that the version the task was drafted against is still the artefact's current one and
// that its stored content still gives the digests in the binding. Editing or replacing the draft
// in the meantime makes the proposal stale.
RepositoryResult<void> verify_base(Database& db, std::string_view matter_id, const Json& binding) {
    PELMIRAN_TRY_ASSIGN(auto document_id, binding_text(binding, "documentId"));
    PELMIRAN_TRY_ASSIGN(auto version_id, binding_text(binding, "documentVersionId"));
    PELMIRAN_TRY_ASSIGN(auto content_hash, binding_text(binding, "contentHash"));
    using Text = std::optional<std::string>;
    // The join yields a row only when the version belongs to the artefact, the artefact to the
    // matter and its kind is legal-draft. The arguments follow the parameter numbers, not their
    // place in the text: ?3, which appears first, is the version id passed last.
    PELMIRAN_TRY_ASSIGN(
        auto row, (repositories::read_one<Text, Text, Text>(
                      db,
                      "SELECT a.current_version_id,v.content_hash,v.content FROM artefacts a JOIN "
                      "artefact_versions v ON v.id=?3 AND v.artefact_id=a.id WHERE a.id=?1 AND "
                      "a.matter_id=?2 AND a.kind='legal-draft'",
                      document_id, matter_id, version_id)));
    if (!row) return not_found("controlledDraftingBase");
    auto& [current, stored_hash, content] = *row;
    // A missing hash or content is a storage error, while a missing current version falls through
    // to the stale answer below.
    if (!stored_hash || !content) return persistence_error();

    if (!current || *current != version_id) return validation_error(kStaleBase);
    // The stored hash may be bare hexadecimal: a stored "ab12" is compared as "sha256:ab12".
    if (ensure_sha256_prefix(*stored_hash) != content_hash) return validation_error(kStaleBase);
    PELMIRAN_TRY_ASSIGN(auto editable_digest, binding_text(binding, "editableTextDigest"));
    // The digest is taken over the text left after tags are removed and entities decoded, so it is
    // recomputed from the stored HTML rather than read from a column.
    if (content_digest(editable_text(*content)) != editable_digest)
        return validation_error(kStaleBase);
    PELMIRAN_TRY_ASSIGN(auto encoding, binding_text(binding, "editableTextEncoding"));
    if (encoding != "utf-8") return validation_error(kStaleBase);
    PELMIRAN_TRY_ASSIGN(auto unit, binding_text(binding, "offsetUnit"));
    // Offsets count code points, not bytes: an accented letter held as one code point counts as
    // one although UTF-8 stores it in two bytes.
    if (unit != "unicode_code_point") return validation_error(kStaleBase);
    return {};
}

// Holds each redline to the same version, text and unit as the binding. The caller runs
// verify_base on that binding first, so a match here also ties the redline to the stored text. A
// result without redlines passes.
RepositoryResult<void> verify_redlines(const Json& result, const Json& binding) {
    constexpr std::string_view kRedlineInvalid = "controlled redline editable text binding invalid";
    PELMIRAN_TRY_ASSIGN(auto version_id, binding_text(binding, "documentVersionId"));
    PELMIRAN_TRY_ASSIGN(auto editable_digest, binding_text(binding, "editableTextDigest"));
    PELMIRAN_TRY_ASSIGN(auto redlines, envelope_array(result, "redlineProposals"));
    for (const Json& redline : *redlines) {
        PELMIRAN_TRY_ASSIGN(auto base, envelope_text(redline, "baseDocumentVersionId"));
        if (base != version_id) return validation_error(kRedlineInvalid);
        PELMIRAN_TRY_ASSIGN(auto digest, envelope_text(redline, "baseEditableTextDigest"));
        if (digest != editable_digest) return validation_error(kRedlineInvalid);
        PELMIRAN_TRY_ASSIGN(auto unit, envelope_text(redline, "offsetUnit"));
        if (unit != "unicode_code_point") return validation_error(kRedlineInvalid);
    }
    return {};
}

// Replaces matches in one pass from left to right; inserted text is not searched again within the
// call. The from text must not be empty, since at would then stop advancing and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos;
         at = found + from.size()) {
        // Copies the stretch between the previous match and this one. With "a&lt;b" and a
        // four-character match found at 1, it copies "a", and at becomes 5.
        out.append(text, at, found - at);
        out.append(to);
    }
    // Any match moves at past zero, so zero means that nothing was found and text can stay as it
    // is.
    if (at == 0) return;
    out.append(text, at);
    text = std::move(out);
}

}  // namespace

// Compares by value and recurses into objects and arrays. Numbers come first because signed and
// unsigned integers have different type tags yet may hold the same value; the type test further
// down would call them different.
bool json_values_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        // An integer and a floating-point number are unequal even when they denote the same
        // quantity, so 1 and 1.0 differ.
        if (a.is_number_float() != b.is_number_float()) return false;
        if (a.is_number_float()) return a.get<double>() == b.get<double>();
        // Signed and unsigned integers are one kind: compare their values exactly.
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // is_number_integer is also true for unsigned values, hence the two extra tests that leave
        // only a signed pair.
        if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() &&
            !b.is_number_unsigned())
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        // One signed and one unsigned integer remain at this point; they are sorted into s and u
        // whichever side each came from.
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const std::int64_t sv = s.get<std::int64_t>();
        // The sign is tested before the cast: -1 converted to 64 unsigned bits would become
        // 18446744073709551615 and match that number.
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        const auto& x = a.get_ref<const Json::object_t&>();
        const auto& y = b.get_ref<const Json::object_t&>();
        if (x.size() != y.size()) return false;
        // Walks both objects in step, which needs them to iterate their keys in the same order.
        // The sizes are equal by now, so the end test on i serves j as well.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !json_values_equal(i->second, j->second)) return false;
        return true;
    }
    if (a.is_array()) {
        const auto& x = a.get_ref<const Json::array_t&>();
        const auto& y = b.get_ref<const Json::array_t&>();
        if (x.size() != y.size()) return false;
        // Order counts in arrays: the same elements in another sequence are unequal.
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!json_values_equal(x[i], y[i])) return false;
        return true;
    }
    // Values of one type that are not numbers, objects or arrays, such as strings, booleans and
    // null, reach this comparison.
    return a == b;
}

// Reduces HTML to the text whose digest the base binding states. Tags are removed before entities
// are decoded, so a decoded angle bracket is not mistaken for a tag: "<p>a &lt; b</p>" first
// becomes "a &lt; b" and then "a < b". Any change in this result changes the digest, and existing
// bindings would no longer match.
std::string editable_text(std::string_view html) {
    std::string text;
    // Removing tags and decoding entities only shortens the text, so the input size is enough
    // room.
    text.reserve(html.size());
    bool in_tag = false;
    for (char c : html) {
        if (in_tag) {
            // The first closing bracket ends the tag, even within a quoted attribute value; a tag
            // that is never closed swallows the rest of the input.
            in_tag = c != '>';
        } else if (c == '<') {
            // Working byte by byte keeps multi-byte UTF-8 characters whole, because the bytes of
            // such characters never equal an ASCII bracket.
            in_tag = true;
        } else if (c != '>') {
            text += c;
        }
    }
    // The order of these five steps is part of the result. The ampersand follows the two brackets,
    // so "&amp;lt;" ends as "&lt;" and is not decoded further to a bracket.
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&amp;", "&");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&#39;", "'");
    return text;
}

RepositoryResult<DraftingCandidate> verify_drafting_contract(
    Database& db, std::string_view matter_id, std::string_view desktop_request_id, const Json& task,
    const Json& result, std::span<const std::uint8_t> result_bytes) {
    // The clock is read once here, so the whole verification uses a single moment.
    return verify_drafting_contract_at(db, matter_id, desktop_request_id, task, result,
                                       result_bytes, utc_now());
}

// The order of the steps decides which error a caller sees when several things are wrong, and
// values established early (the run, the task digest, the proposal digest) feed the later checks
// and the candidate.
RepositoryResult<DraftingCandidate> verify_drafting_contract_at(
    Database& db, std::string_view matter_id, std::string_view desktop_request_id, const Json& task,
    const Json& result, std::span<const std::uint8_t> result_bytes, Instant now) {
    PELMIRAN_TRY(check_shapes(task, result));
    PELMIRAN_TRY(verify_authorization(task, now));

    PELMIRAN_TRY_ASSIGN(auto run, read_outbox_run(db, matter_id, desktop_request_id));
    constexpr std::string_view kTaskMismatch = "controlled drafting task does not match the outbox";
    {
        // The block frees the parsed copy of the stored task as soon as the comparison is done.
        auto stored_task = parse_json(run.task_json);
        // Text that does not parse here came from the outbox, so the failure is one of storage,
        // not of the caller's input.
        if (!stored_task.ok()) return persistence_error();
        // Comparing values rather than text lets spacing and key order differ between the stored
        // task and the one passed in.
        if (!json_values_equal(stored_task.value(), task)) return validation_error(kTaskMismatch);
    }
    // The whole task's digest, taken once: the outbox's hash, the result's binding and the
    // candidate's metadata all use it.
    PELMIRAN_TRY_ASSIGN(auto task_digest, canonical_payload_digest(task));
    // No prefix is added to the outbox's hash, so it must already be in the "sha256:" form that
    // the canonical digest has.
    if (task_digest != run.task_hash) return validation_error(kTaskMismatch);

    // A view over the caller's bytes, not a copy; the hash, the UTF-8 check and the parser all
    // read the same memory.
    const std::string_view bytes(reinterpret_cast<const char*>(result_bytes.data()),
                                 result_bytes.size());
    // Taken over the raw bytes, so even a change of whitespace that leaves the JSON values equal
    // gives another hash.
    const std::string result_hash = content_digest(bytes);
    constexpr std::string_view kBytesInvalid = "controlled drafting result bytes are invalid";
    // Bytes that are not UTF-8 are refused as they are, never read with replacements.
    if (!is_valid_utf8(bytes) || !refuse_nul_byte(bytes).ok())
        return validation_error(kBytesInvalid);
    {
        auto downloaded = parse_json(bytes);
        if (!downloaded.ok()) return validation_error(kBytesInvalid);
        // Two links are needed: the bytes must be those the outbox recorded, and the result passed
        // in must equal what they parse to. The later steps read only result, so without the
        // second link they could examine something other than the download.
        if (result_hash != run.result_hash || !json_values_equal(downloaded.value(), result))
            return validation_error(
                "controlled drafting result does not match the verified download");
    }

    constexpr std::string_view kBindingInvalid =
        "controlled drafting matter or task binding is invalid";
    PELMIRAN_TRY_ASSIGN(auto task_type, envelope_text(task, "taskType"));
    // The prefix is itself 20 characters long, so a text consisting of the prefix alone meets both
    // tests.
    if (task_type.size() < 20 || !task_type.starts_with("controlled_drafting."))
        return validation_error(kBindingInvalid);
    PELMIRAN_TRY_ASSIGN(auto task_matter, envelope_text(task, "matterReference"));
    if (task_matter != matter_id) return validation_error(kBindingInvalid);
    // The result names its matter separately from the task, and both must equal the matter under
    // which the outbox row was found.
    PELMIRAN_TRY_ASSIGN(auto result_matter, envelope_text(result, "matterReference"));
    if (result_matter != matter_id) return validation_error(kBindingInvalid);
    PELMIRAN_TRY_ASSIGN(auto result_task_type, envelope_text(result, "taskType"));
    if (result_task_type != task_type) return validation_error(kBindingInvalid);

    PELMIRAN_TRY_ASSIGN(auto stated_task_digest, envelope_text(result, "taskDigest"));
    // The result must name the digest of the complete task, which unlike the receipt's selection
    // digest includes the authorization receipt.
    if (stated_task_digest != task_digest)
        return validation_error("controlled drafting task digest is invalid");
    // resultDigest cannot cover itself, and the three receipt members are left out because the
    // receipts are verified with this digest as an input.
    PELMIRAN_TRY_ASSIGN(auto proposal_digest, canonical_payload_digest_without(
                                                  result, {"resultDigest", "componentReceipts",
                                                           "subjectReceipt", "terminalReceipt"}));
    PELMIRAN_TRY_ASSIGN(auto stated_result_digest, envelope_text(result, "resultDigest"));
    if (stated_result_digest != proposal_digest)
        return validation_error("controlled drafting result digest is invalid");

    const Json& binding = task.at("baseVersion");
    // Once the two bindings are equal, the task's copy stands for both, and the steps below use
    // only that one.
    if (!json_values_equal(binding, result.at("baseVersion")))
        return validation_error("controlled drafting base binding changed");
    PELMIRAN_TRY(verify_base(db, matter_id, binding));

    // Needs the run id from the outbox and the proposal digest computed above, so it cannot move
    // ahead of either.
    PELMIRAN_TRY(verify_component_receipts(result, task, run.run_id, proposal_digest));
    PELMIRAN_TRY(verify_model_operation(result));
    PELMIRAN_TRY(verify_redlines(result, binding));

    PELMIRAN_TRY_ASSIGN(auto document_id, binding_text(binding, "documentId"));
    // CandidateInputs holds only references and views, so the arguments and locals named here must
    // live until the builder returns; the candidate it returns owns its own copies.
    return build_drafting_candidate(CandidateInputs{task, result, binding, document_id,
                                                    proposal_digest, task_digest, run.run_id,
                                                    desktop_request_id, run.result_hash});
}

}  // namespace pelmiran::controlled_drafting
