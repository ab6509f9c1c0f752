#pragma once
// The checks a command envelope passes before it touches the database: its own values, and
// that its scope and entity name the same things as its payload. The scope decides which
// counter is compared and raised and the entity is what the audit row records and what a
// replay looks up, so a payload can neither be sent under another matter's scope nor be
// recorded under another entity. Pure functions; every failure is a validation error.
#include <string_view>

#include "json/json.h"
#include "repositories/envelope.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

inline constexpr std::size_t kMaxCommandIdBytes = 200;
inline constexpr std::size_t kMaxProposalResultBytes = 10 * 1024 * 1024;

// The envelope's own values, then its binding to the payload.
RepositoryResult<void> check_command_envelope(const CommandEnvelope& envelope);

RepositoryResult<void> check_matter_binding(const CommandEnvelope& envelope,
                                            std::string_view matter_id, std::string_view entity_id);
RepositoryResult<void> check_workspace_binding(const CommandEnvelope& envelope,
                                               std::string_view entity_id);
RepositoryResult<void> check_bundle_digests(std::string_view bundle_digest, const Json& metadata);

// "sha256:" and exactly 64 lower-case hexadecimal digits.
bool is_sha256_digest(std::string_view text);

}  // namespace pelmiran::repositories
