/*
 * Proves that a drafting result's receipts and model operation record match digests recomputed
 * from the JSON. verify_component_receipts gathers the values the receipts must share, requires
 * one stated signer, then walks the chain upwards: each section's receipt, the subject receipt
 * naming those as parents, and the terminal receipt naming the subject. Each link goes through
 * verify_drafting_receipt and ends in check_signed_receipt. The chain takes operationDigest as the
 * result states it; verify_model_operation is what recomputes that digest, so a result needs both
 * checks. The first failure ends either check with its error.
 */
#include "repositories/controlled_drafting/contract/receipts.h"

#include "json/canonical.h"
#include "repositories/controlled_drafting/contract/digest.h"
#include "repositories/controlled_drafting/contract/shape.h"
#include "repositories/controlled_drafting/trusted_signature.h"

namespace pelmiran::controlled_drafting {

using repositories::RepositoryResult;
using repositories::validation_error;

namespace {

// Shared by the text bindings, so the message does not tell which member differed.
constexpr std::string_view kBindingInvalid = "controlled drafting receipt binding is invalid";

RepositoryResult<void> text_equals(const Json& receipt, std::string_view name,
                                   std::string_view expected) {
    PELMIRAN_TRY_ASSIGN(auto value, envelope_text(receipt, name));
    if (value != expected) return validation_error(kBindingInvalid);
    return {};
}

// A member absent from the source reads as null in the digested object.
const Json& member_or_null(const Json& object, std::string_view name) {
    // Static because callers keep a reference or pointer to it after the return. An absent member
    // and an explicit null therefore give the same digest.
    static const Json null_value;
    auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

// Collects pointers rather than copies, so source must stay alive and unchanged until the digest
// is computed.
std::string digest_of_members(const Json& source, std::initializer_list<std::string_view> names) {
    std::vector<CanonicalMember> members;
    for (auto name : names) members.emplace_back(name, &member_or_null(source, name));
    return canonical_members_digest(std::move(members));
}

}  // namespace

// Bindings are compared before any digest or signature, so a receipt that fails both ways reports
// the binding. Comparing the kind keeps a correctly signed receipt of one kind from standing in
// for another.
RepositoryResult<void> verify_drafting_receipt(const Json& receipt, std::string_view kind,
                                               std::string_view subject_id,
                                               std::string_view subject_digest,
                                               const std::vector<std::string>& parents,
                                               const ReceiptContext& context) {
    PELMIRAN_TRY(text_equals(receipt, "receiptKind", kind));
    PELMIRAN_TRY(text_equals(receipt, "subjectId", subject_id));
    PELMIRAN_TRY(text_equals(receipt, "subjectDigest", subject_digest));
    PELMIRAN_TRY(text_equals(receipt, "taskDigest", context.task_digest));
    PELMIRAN_TRY(
        text_equals(receipt, "executionManifestDigest", context.execution_manifest_digest));
    PELMIRAN_TRY(text_equals(receipt, "runId", context.run_id));
    PELMIRAN_TRY(text_equals(receipt, "modelOperationDigest", context.model_operation_digest));
    PELMIRAN_TRY(text_equals(receipt, "matterReference", context.matter_reference));
    PELMIRAN_TRY(text_equals(receipt, "tenantId", context.tenant_id));
    PELMIRAN_TRY(text_equals(receipt, "principalId", context.principal_id));
    PELMIRAN_TRY(text_equals(receipt, "organizationId", context.organization_id));

    PELMIRAN_TRY_ASSIGN(auto listed, envelope_array(receipt, "parentReceiptDigests"));
    // The size test also guards the loop, which then never indexes past the end of the listed
    // array. Order counts: with parents a, b a receipt listing b, a is refused, and empty parents
    // accept only an empty array.
    bool same = listed->size() == parents.size();
    for (std::size_t i = 0; same && i < parents.size(); ++i) {
        const Json& element = (*listed)[i];
        // get_ref is reached only for strings; an element of another type is compared as empty
        // text.
        const std::string_view text =
            element.is_string() ? std::string_view(element.get_ref<const std::string&>()) : "";
        same = text == parents[i];
    }
    if (!same) return validation_error("controlled drafting receipt parents are invalid");

    return check_signed_receipt(receipt, kPurposeRuntime,
                                {"controlled drafting signed payload digest is invalid",
                                 "controlled drafting receipt digest is invalid",
                                 "controlled drafting receipt signature is untrusted"});
}

// The signed payload digest leaves out the members that are added after it. The receipt digest
// leaves out only itself, so it covers the signature too, and a child naming a parent by
// receiptDigest pins that parent's signature as well.
RepositoryResult<void> check_signed_receipt(const Json& receipt, std::string_view purpose,
                                            const SignedReceiptErrors& errors) {
    PELMIRAN_TRY(check_member_digest(receipt, {"signedPayloadDigest", "signature", "receiptDigest"},
                                     "signedPayloadDigest", errors.signed_digest));
    PELMIRAN_TRY(
        check_member_digest(receipt, {"receiptDigest"}, "receiptDigest", errors.receipt_digest));
    // The verifier's own error is replaced by the caller's text, whatever the reason for the
    // failure.
    if (!verify_trusted_signature(purpose, receipt).ok()) return validation_error(errors.untrusted);
    return {};
}

RepositoryResult<void> verify_component_receipts(const Json& result, const Json& task,
                                                 std::string_view run_id,
                                                 std::string_view proposal_digest) {
    PELMIRAN_TRY_ASSIGN(auto sections, envelope_array(result, "sections"));
    PELMIRAN_TRY_ASSIGN(auto components, envelope_array(result, "componentReceipts"));
    // Receipts are paired with sections by index, so equal counts are what make the lookup in the
    // later loop valid.
    if (sections->size() != components->size())
        return validation_error("controlled drafting component receipt count is invalid");

    // The expected values come from three sources: digests from the result, matter and identities
    // from the task, the run from the caller. A receipt must agree with all of them. The context
    // holds views, so those sources must outlive the checks below.
    ReceiptContext context;
    PELMIRAN_TRY_ASSIGN(context.task_digest, envelope_text(result, "taskDigest"));
    PELMIRAN_TRY_ASSIGN(context.execution_manifest_digest,
                        envelope_text(result, "executionManifestDigest"));
    PELMIRAN_TRY_ASSIGN(auto operation, envelope_object(result, "modelOperation"));
    PELMIRAN_TRY_ASSIGN(context.model_operation_digest,
                        envelope_text(*operation, "operationDigest"));
    PELMIRAN_TRY_ASSIGN(context.matter_reference, envelope_text(task, "matterReference"));
    PELMIRAN_TRY_ASSIGN(context.tenant_id, envelope_text(task, "tenantId"));
    PELMIRAN_TRY_ASSIGN(context.principal_id, envelope_text(task, "principalId"));
    PELMIRAN_TRY_ASSIGN(context.organization_id, envelope_text(task, "organizationId"));
    context.run_id = run_id;

    PELMIRAN_TRY_ASSIGN(auto terminal, envelope_object(result, "terminalReceipt"));
    PELMIRAN_TRY_ASSIGN(auto subject, envelope_object(result, "subjectReceipt"));

    // The name holds only once the loop below has passed. The terminal receipt is also compared
    // with itself, which succeeds as soon as its four members read as text.
    std::vector<const Json*> signed_by_terminal_signer;
    for (const Json& component : *components) signed_by_terminal_signer.push_back(&component);
    signed_by_terminal_signer.push_back(subject);
    signed_by_terminal_signer.push_back(terminal);
    for (const Json* receipt : signed_by_terminal_signer) {
        for (const char* name :
             {"issuer", "issuerCapabilityDigest", "signingKeyId", "signatureAlgorithm"}) {
            PELMIRAN_TRY_ASSIGN(auto theirs, envelope_text(*receipt, name));
            PELMIRAN_TRY_ASSIGN(auto terminals, envelope_text(*terminal, name));
            if (theirs != terminals)
                return validation_error("controlled drafting signer relationship is invalid");
        }
    }

    // Filled in section order, which becomes the parent order the subject receipt must list:
    // sections A and B require A's receipt digest, then B's.
    std::vector<std::string> component_digests;
    component_digests.reserve(sections->size());
    for (std::size_t i = 0; i < sections->size(); ++i) {
        const Json& section = (*sections)[i];
        PELMIRAN_TRY_ASSIGN(auto section_id, envelope_text(section, "sectionId"));
        // Recomputed from the section's content, so a section changed after its receipt was issued
        // no longer matches the receipt's subjectDigest.
        const std::string section_digest = canonical_digest(section);
        PELMIRAN_TRY(verify_drafting_receipt((*components)[i], "component", section_id,
                                             section_digest, {}, context));
        // Read only after the receipt has passed, so the digest handed on as a parent has already
        // been recomputed.
        PELMIRAN_TRY_ASSIGN(auto digest, envelope_text((*components)[i], "receiptDigest"));
        component_digests.emplace_back(digest);
    }

    // Subject and terminal receipts bind the same result id and proposal digest; their kind and
    // their parents tell them apart.
    PELMIRAN_TRY_ASSIGN(auto result_id, envelope_text(result, "resultId"));
    PELMIRAN_TRY(verify_drafting_receipt(*subject, "subject", result_id, proposal_digest,
                                         component_digests, context));
    PELMIRAN_TRY_ASSIGN(auto subject_digest, envelope_text(*subject, "receiptDigest"));
    PELMIRAN_TRY(verify_drafting_receipt(*terminal, "terminal", result_id, proposal_digest,
                                         {std::string(subject_digest)}, context));
    // Relies on the earlier shape check for the member's presence. This flag is separate from the
    // receiptKind text already compared.
    if (terminal->at("terminal") != Json(true))
        return validation_error("controlled drafting terminal receipt is not terminal");
    return {};
}

// The operation digest is checked first because it covers the two stated digests read further
// down. Those are then compared with digests of the actual usage figures and result content.
RepositoryResult<void> verify_model_operation(const Json& result) {
    PELMIRAN_TRY_ASSIGN(auto operation, envelope_object(result, "modelOperation"));
    PELMIRAN_TRY(check_member_digest(*operation, {"operationDigest"}, "operationDigest",
                                     "drafting model operation digest invalid"));
    const std::string usage =
        digest_of_members(*operation, {"inputTokens", "outputTokens", "costMicros", "latencyMs"});
    // Ties the operation record to what the result says: altering one assertion changes this
    // digest. Members not listed, such as resultId, do not affect it.
    const std::string closure = digest_of_members(
        result, {"sections", "assertions", "authorities", "verificationStatus", "provenance",
                 "confidence", "outstandingIssues", "redlineProposals"});
    PELMIRAN_TRY_ASSIGN(auto stated_usage, envelope_text(*operation, "usageDigest"));
    if (stated_usage != usage) return validation_error("drafting model operation closure invalid");
    PELMIRAN_TRY_ASSIGN(auto stated_closure, envelope_text(*operation, "proposalDigest"));
    if (stated_closure != closure)
        return validation_error("drafting model operation closure invalid");
    return {};
}

}  // namespace pelmiran::controlled_drafting
