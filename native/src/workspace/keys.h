#pragma once
// Workspace keys: the 256-bit database key of a workspace kept in OS-protected storage under an
// account named after the workspace's UUID, and the road by which the opener finds or creates
// the key of a folder.
//
// Everything is synchronous and answers a value or an error. Errors with
// ErrorCode::RecoveryRequired tell the front end that the user must act (import a recovery-key
// file or restore a backup).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

// 64 lower-case hexadecimal characters of 32 random bytes.
Result<std::string> new_workspace_key();
std::string workspace_key_account(std::string_view uuid);
// The account of the earlier keying scheme: "workspace-db-" and the first 32 hexadecimal
// digits of SHA-256 over the canonical folder path's text.
std::string legacy_workspace_key_account(const std::filesystem::path& canonical_folder);

Result<std::optional<std::string>> read_protected_key(ProtectedKeyStore& store,
                                                      std::string_view account);
Status store_protected_key(ProtectedKeyStore& store, std::string_view account,
                           std::string_view key);

Result<std::optional<std::string>> load_workspace_key(ProtectedKeyStore& store,
                                                      const std::filesystem::path& folder);
Result<std::string> ensure_workspace_key(ProtectedKeyStore& store,
                                         const std::filesystem::path& folder);
// The opener's road to the key of a folder's database, including the adoption of a key of
// the earlier keying scheme. Runs only under the folder's opening lock (workspace/opener.h).
Result<std::string> resolve_workspace_key(ProtectedKeyStore& store,
                                          const std::filesystem::path& canonical_folder);

}  // namespace pelmiran
