#pragma once
// Taking one document version out of use. Nothing is deleted: the version (and its document,
// when it is the current version) is marked 'tombstoned', its full-text rows go while its spans
// stay, and its custody bytes move into the workspace's trash unless another live version uses
// the same custody file. A 'delete' row of the import journal is written before anything is
// touched, so recovery can finish or undo a tombstone cut short.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "native_error.h"
#include "result.h"

namespace pelmiran {
struct WorkspaceConnection;
}

namespace pelmiran::document_foundation {

// "<.pelmiran/trash>/<source hash>.deleted", relative to the workspace folder.
std::string trash_relative_path(std::string_view source_hash);

// Tombstones the version and answers the matter's new revision (`expected_revision` + 1):
// REVISION_CONFLICT for a stale revision, DOCUMENT_FOUNDATION_FAILED with the text otherwise.
// `workspace` is the canonical approved folder; the caller holds the connection's lock until
// the answer, file moves included.
Result<std::int64_t, NativeError> tombstone_version(WorkspaceConnection& connection,
                                                    const std::filesystem::path& workspace,
                                                    std::string_view document_version_id,
                                                    std::int64_t expected_revision);

}  // namespace pelmiran::document_foundation
