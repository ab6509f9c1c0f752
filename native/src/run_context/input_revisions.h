#pragma once
// The inputs an AI run was built from, and the command that answers each input's current
// revision while proving it still belongs to the matter and, for immutable document content,
// still has the digest the run recorded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/sqlite.h"
#include "json/json.h"
#include "native_state.h"
#include "repositories/wire/record.h"
#include "result.h"
#include "run_outbox/validation.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::run_context {

// A digest-addressed reference to immutable content.
struct ArtifactReference {
    PELMIRAN_STRICT_RECORD(ArtifactReference)
    std::string reference_id;
    std::string kind;
    std::string digest;
    std::optional<std::string> media_type;  // carried along, never examined
    static constexpr auto fields() {
        return std::tuple{wire::field("referenceId", &Self::reference_id),
                          wire::field("kind", &Self::kind), wire::field("digest", &Self::digest),
                          wire::field("mediaType", &Self::media_type)};
    }
    bool operator==(const ArtifactReference&) const = default;
};

// One input of a run: which matter entity or immutable document artefact, at which revision.
struct InputRevision {
    PELMIRAN_STRICT_RECORD(InputRevision)
    std::string entity_type;
    std::string entity_id;
    std::int64_t revision = 0;
    std::optional<ArtifactReference> version_reference;
    static constexpr auto fields() {
        return std::tuple{wire::field("entityType", &Self::entity_type),
                          wire::field("entityId", &Self::entity_id),
                          wire::field("revision", &Self::revision),
                          wire::field("versionReference", &Self::version_reference)};
    }
    bool operator==(const InputRevision&) const = default;
};

inline constexpr std::string_view kResolveCommand = "resolve_local_input_revisions";
inline constexpr std::string_view kLocalRevisionPersistenceError =
    "local revision persistence error";

// The `revisions` argument; the error is the reader's message (the caller wraps it in the
// framework's invalid-arguments text).
Result<std::vector<InputRevision>> decode_input_revisions(const Json& value);

// Written with the members in declared order, absent members left out (never null).
OrderedJson input_revision_record(const InputRevision& revision);
// The same members as a generic JSON object (members in byte order of their keys).
Json input_revision_value(const InputRevision& revision);

// 71 characters: "sha256:" and 64 digits 0-9 or lower-case a-f; the run outbox's digest rule.
inline bool is_content_digest(std::string_view text) {
    return run_outbox::is_sha256_digest(text);
}

// The matter's scope revision; nothing when the matter has no revision row; an error (the
// database's text) for any other failure. Each caller answers these in its own words.
Result<std::optional<std::int64_t>> read_matter_revision(Database& db, std::string_view matter_id);

// Resolves each entry in order on an open connection; the first failing entry ends it with its
// message.
Result<std::vector<InputRevision>> resolve_input_revisions(Database& db, std::string_view matter_id,
                                                           std::vector<InputRevision> revisions);

// The command body: the window's connection first (an empty list still needs it), then every
// lookup under its lock inside one read transaction.
Result<std::vector<InputRevision>> resolve_local_input_revisions(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id,
    std::vector<InputRevision> revisions);

}  // namespace pelmiran::run_context
