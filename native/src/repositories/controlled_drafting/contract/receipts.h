#pragma once
// The signed receipt chain of a drafting result (one component receipt per section, the
// subject receipt of the result, the terminal receipt of the run) and the result's model
// operation record, checked against the result's content. Reads no database.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

// What every receipt of one result must state alike.
struct ReceiptContext {
    std::string_view task_digest;
    std::string_view execution_manifest_digest;
    std::string_view run_id;
    std::string_view model_operation_digest;
    std::string_view matter_reference;
    std::string_view tenant_id;
    std::string_view principal_id;
    std::string_view organization_id;
};

// The refusals of one kind of signed receipt, in the order they are checked.
struct SignedReceiptErrors {
    std::string_view signed_digest;   // "signedPayloadDigest" is not the digest of the rest
    std::string_view receipt_digest;  // "receiptDigest" is not the digest of the rest
    std::string_view untrusted;       // no key of the purpose verifies its signature
};

// The tail every signed receipt shares: its signed payload digest (over the members other than
// the digests and the signature), its receipt digest (over all but itself), then its signature
// against the trust bundle's keys for `purpose`.
repositories::RepositoryResult<void> check_signed_receipt(const Json& receipt,
                                                          std::string_view purpose,
                                                          const SignedReceiptErrors& errors);

// The chain of `result` (shapes already checked) for the run and the proposal digest.
repositories::RepositoryResult<void> verify_component_receipts(const Json& result, const Json& task,
                                                               std::string_view run_id,
                                                               std::string_view proposal_digest);

// One receipt: bindings, parents, its two digests, then its "runtime" signature.
repositories::RepositoryResult<void> verify_drafting_receipt(
    const Json& receipt, std::string_view kind, std::string_view subject_id,
    std::string_view subject_digest, const std::vector<std::string>& parents,
    const ReceiptContext& context);

// The operation digest, then the usage and proposal closure digests.
repositories::RepositoryResult<void> verify_model_operation(const Json& result);

}  // namespace pelmiran::controlled_drafting
