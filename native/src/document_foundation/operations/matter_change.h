#pragma once
// The rows every document write that changes a matter shares: the matter's scope revision,
// read and raised under the caller's expected revision, and the audit event of the change.
#include <cstdint>
#include <string_view>

#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

// The matter's stored revision; a matter without a revision row fails with
// "Query returned no rows", other failures with the engine's or column text.
Result<std::int64_t> read_matter_revision(Database& db, std::string_view matter_id);

// Raises the revision by one when it still is `expected`; answers whether it was (exactly one
// row changed), so a change the caller has not seen is never written over.
Result<bool> raise_matter_revision(Database& db, std::string_view matter_id, std::int64_t expected);

// One audit event by the local user about a document version (`event_id` from
// random_prefixed_id("audit")); actor, command id and command hash stay NULL and created_at
// takes its default.
struct VersionAudit {
    std::string_view event_id;
    std::string_view matter_id;
    std::string_view event_type;
    std::string_view document_version_id;
    std::string_view payload_json;
    std::int64_t revision = 0;
};
Status insert_version_audit(Database& db, const VersionAudit& audit);

}  // namespace pelmiran::document_foundation
