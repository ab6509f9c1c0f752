#pragma once
// Scope revisions, the workspace identity and audit rows. Every accepted repository command
// raises its scope's counter by exactly one and leaves at least one audit row. These run on
// the locked connection inside the caller's transaction; each statement comes from the
// connection's statement cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/envelope.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

inline constexpr std::string_view kWorkspaceUuidSetting = "__pelmiran_workspace_uuid";
inline constexpr std::size_t kSecondaryPayloadLimit = 1024;

// The scope's counter; no row is NOT_FOUND "scope".
RepositoryResult<std::int64_t> current_scope_revision(Database& db, const Scope& scope);
// Raises the counter from `current` to current + 1, guarded on it still holding `current`;
// a counter that moved is REVISION_CONFLICT carrying `current` (the value read before).
RepositoryResult<std::int64_t> bump_scope_revision(Database& db, const Scope& scope,
                                                   std::int64_t current);
// The counter, or 0 when the scope has no row.
RepositoryResult<std::int64_t> read_scope_revision(Database& db, std::string_view scope_type,
                                                   std::string_view scope_id);
// The workspace identity; a missing setting is the persistence error too.
RepositoryResult<std::string> read_workspace_uuid(Database& db);

struct AuditRow {
    std::optional<std::string> matter_id;
    std::string actor_type;
    std::optional<std::string> actor_id;
    std::string event_type;
    std::string entity_type;
    std::optional<std::string> entity_id;
    const Json* payload = nullptr;              // written as compact JSON text
    const std::string* payload_text = nullptr;  // or this text, already written
    std::int64_t revision = 0;
    std::optional<std::string> command_id;
    std::optional<std::string> command_hash;
};

// Inserts the row under a new "event" identifier and answers that identifier.
RepositoryResult<std::string> insert_audit_event(Database& db, const AuditRow& row);

// The rows some commands cause in other scopes, written before the command's main row:
// matterDelete one, clientUpdate and clientDelete one per affected matter, others none.
RepositoryResult<void> write_secondary_events(Database& db, const CommandEnvelope& envelope,
                                              const Json& data);
RepositoryResult<void> write_client_secondary_events(Database& db, const CommandEnvelope& envelope,
                                                     const Json& data, std::string_view client_id,
                                                     std::string_view event_type);

}  // namespace pelmiran::repositories
