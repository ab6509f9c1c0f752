#pragma once
// Answers a command that arrives again with the result of its first delivery instead of
// applying it twice. Runs inside the dispatcher's transaction, before the revision check, so
// a repeated command is answered even when its expected revision has gone stale. A replay
// writes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "repositories/envelope.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

using ReplayAnswer = RepositoryResult<std::optional<CommandResult>>;

// The stored result of the envelope's command identifier when its hash is equal; a conflict
// when the identifier was stored with other (or no) content; nothing when it is new.
ReplayAnswer replay_by_command_id(Database& db, const CommandEnvelope& envelope,
                                  std::string_view command_hash);

// For controlledDraftingProposalPersist and controlledDraftingApprove: the first result of an
// identical payload stored under the same key; a conflict for other content under that key.
ReplayAnswer replay_semantic(Database& db, const CommandEnvelope& envelope);

// For matterIntelligenceBundlePersist whose bundle is already stored for the matter.
ReplayAnswer replay_existing_bundle(Database& db, const CommandEnvelope& envelope);

// The result rebuilt from the earliest audit row with that entity and event type (and, when
// given, that matter).
ReplayAnswer find_first_entity_event(Database& db, std::string_view entity_id,
                                     std::string_view event_type,
                                     const std::optional<std::string>& matter_id = std::nullopt);

}  // namespace pelmiran::repositories
