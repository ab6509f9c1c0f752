#pragma once
// The document review queue as the lawyer sees it: the reviews of one matter, open ones first,
// and the decision that closes one review as a matter change (the review closed, the matter's
// revision raised under the caller's expected revision, one audit event), all or nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "native_error.h"
#include "result.h"

namespace pelmiran {
class Database;
struct WorkspaceConnection;
}  // namespace pelmiran

namespace pelmiran::document_foundation {

// Every review of the matter's versions, tombstoned ones included: open reviews first, each
// group oldest first, ties by version identifier. Failures are the engine's or column text.
Result<OrderedJson> list_matter_reviews(Database& db, std::string_view matter_id);

// Whether `status` names a decision ("resolved" or "dismissed", bytes compared).
bool is_review_decision(std::string_view status);

struct ReviewDecision {
    std::string matter_id;
    std::string document_version_id;
    std::string status;
    std::int64_t expected_revision = 0;
};

// Closes one open review in one transaction and answers the matter's new revision. A failure
// rolls everything back: REVISION_CONFLICT for a stale revision, DOCUMENT_FOUNDATION_FAILED
// with the text otherwise. The caller holds the connection's lock.
Result<std::int64_t, NativeError> decide_review(WorkspaceConnection& connection,
                                                const ReviewDecision& decision);

}  // namespace pelmiran::document_foundation
