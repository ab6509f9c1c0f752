#pragma once
// The only way to reach a workspace's database. Given the calling window and a workspace
// path, it checks the approval, answers from the connection cache when it can, and otherwise
// brings the folder's database into its current form (identity and key, interrupted
// conversion, scheduled restore, plaintext conversion, keying, connection settings, schema
// migrations with an archive before the destructive ones, post-conversion check) before it
// caches and hands out a shared connection.
//
// Openings of one folder are serialised by that folder's opening lock, so a database is never
// converted, restored or migrated twice at once; openings of other folders go on beside it,
// and the cache lock itself is held only for lookups and insertions, never while files are
// read or waited on. A cache hit costs one lock and one lookup.
#include <filesystem>
#include <span>
#include <string_view>

#include "db/migrations/migrations.h"
#include "db/sqlite.h"
#include "db/workspace_connection.h"
#include "native_state.h"
#include "recovery_required.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

Result<WorkspaceConnectionHandle> open_workspace_connection(
    ConnectionCache& cache, WorkspaceAuthorizationRegistry& registry, ProtectedKeyStore& keys,
    std::string_view window_label, std::string_view workspace_path,
    std::span<const Migration> migrations = migration_list());

// The file name of the archive taken before the destructive migrations.
std::string migration_archive_name(std::string_view workspace_uuid);

// Checks that an archive opens with the key, passes the integrity check and carries the
// workspace's identity.
Status verify_migration_archive(const std::filesystem::path& archive, std::string_view key_text,
                                std::string_view workspace_uuid);

}  // namespace pelmiran
