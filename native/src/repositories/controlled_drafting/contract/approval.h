#pragma once
// Verification of a signed approval receipt for a controlled-drafting proposal, inside the
// approving command's transaction: exact shape, policy claims and validity window, the two
// content digests, the signature for "controlled-approval", the stored proposal, the drafting
// task of its run and the current base version, and the self-approval rule. Writes nothing.
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/controlled_drafting/contract/rfc3339.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

struct VerifiedApproval {
    std::string receipt_id;
    std::string approver_principal_id;
    std::string decision;
    std::string review_id;  // the proposal's pending review
    std::string candidate_artefact_id;
    std::string candidate_version_id;
};

// Reads the clock once, then verifies as below.
repositories::RepositoryResult<VerifiedApproval> verify_approval_receipt(Database& db,
                                                                         std::string_view matter_id,
                                                                         const Json& receipt);
// The same with the moment of verification given.
repositories::RepositoryResult<VerifiedApproval> verify_approval_receipt_at(
    Database& db, std::string_view matter_id, const Json& receipt, Instant now);

}  // namespace pelmiran::controlled_drafting
