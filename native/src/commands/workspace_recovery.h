#pragma once
// The commands of the encrypted workspace store that the settings screen and the sign-in
// flow use: recovery-key export and import, the backups and restore scheduling, the
// encryption status, and
// the protected sign-in state. Each answers its value or a "NATIVE_COMMAND_FAILED" error.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

struct WorkspaceEncryptionStatus {
    bool encrypted = false;
    bool key_available = false;
    bool unlockable = false;
    bool recovery_required = false;
};
Json encryption_status_json(const WorkspaceEncryptionStatus& status);

Status export_workspace_recovery_key(NativeState& state, ProtectedKeyStore& keys,
                                     std::string_view window_label, std::string_view workspace_path,
                                     std::string_view destination_path,
                                     std::string_view passphrase);
Status import_workspace_recovery_key(NativeState& state, ProtectedKeyStore& keys,
                                     std::string_view window_label, std::string_view workspace_path,
                                     std::string_view recovery_path, std::string_view passphrase);
Status schedule_database_restore(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, std::string_view workspace_path,
                                 std::string_view backup_path, std::string_view recovery_path,
                                 std::string_view passphrase);
Result<WorkspaceEncryptionStatus> get_workspace_encryption_status(NativeState& state,
                                                                  ProtectedKeyStore& keys,
                                                                  std::string_view window_label,
                                                                  std::string_view workspace_path);

// The encrypted backups beside the workspace database, newest first: {"backups": [{"createdAt",
// "name", "path", "sizeBytes"}]}, so a locked workspace can offer them for a restore.
Result<Json> list_workspace_backups_of(NativeState& state, std::string_view window_label,
                                       std::string_view workspace_path);

// The sign-in state key from OS-protected storage, created and stored on first need.
Result<std::string> load_or_create_auth_state_key(ProtectedKeyStore& keys);
// The data folder the sign-in state lives in: the application's own, or the one a test or the
// headless runner set.
Result<std::filesystem::path> protected_storage_folder();
void set_protected_storage_folder(std::optional<std::filesystem::path> folder);

CommandAnswer serve_export_workspace_recovery_key(CommandContext& ctx);
CommandAnswer serve_import_workspace_recovery_key(CommandContext& ctx);
CommandAnswer serve_schedule_database_restore(CommandContext& ctx);
CommandAnswer serve_get_workspace_encryption_status(CommandContext& ctx);
CommandAnswer serve_list_workspace_backups(CommandContext& ctx);
CommandAnswer serve_secure_auth_get(CommandContext& ctx);
CommandAnswer serve_secure_auth_set(CommandContext& ctx);
CommandAnswer serve_secure_auth_remove(CommandContext& ctx);

}  // namespace pelmiran
