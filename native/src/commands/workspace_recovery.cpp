/*
 * Carries out the recovery-key, backup, restore, encryption-status and sign-in-state commands. The
 * serve_ functions pull text arguments out of the context, call a plain function that does the
 * work and turn its result into an answer. The workspace functions first require that the window
 * holds an approval for the folder, and everything after that uses the folder the approval
 * returned. Export and import also test the key against the database, if there is one, before it
 * goes anywhere. The sign-in state does not depend on a workspace: it has its own key account and
 * a process-wide folder setting guarded by a mutex.
 */
#include "commands/workspace_recovery.h"
#include "crypto/secret_text.h"
#include "recovery_required.h"

#include <sys/stat.h>

#include <mutex>

#include "app_context.h"
#include "crypto/crypto.h"
#include "db/encrypted_file.h"
#include "fs_util/posix_file.h"
#include "native_error.h"
#include "native_services/database.h"
#include "native_services/native_picker_grants.h"
#include "secure_storage/auth_state.h"
#include "secure_storage/recovery_file.h"
#include "text/lossy_utf8.h"
#include "workspace/approval.h"
#include "workspace/database_files.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/restore_schedule.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

fs::path as_path(std::string_view text) {
    return fs::path(std::string(text));
}

// A destination the native save dialog granted to this window (or granted and not yet
// claimed by any window). The page cannot name a key file's place on its own.
Result<fs::path> claim_save_dialog_path(NativePickerGrantRegistry& grants,
                                        std::string_view window_label, std::string_view path) {
    // The claim is made for the save dialog in particular, and whatever error it gives is replaced
    // by one fixed message.
    auto claimed = claim_native_picker_path(grants, window_label, path, PickerDialog::Save);
    if (!claimed.ok())
        return Err("Recovery-key export path was not approved by the native save dialog");
    return claimed;
}

// An absent database file is proven by nothing and refutes nothing: a workspace whose
// identity and key exist before its first opening may still export or take a key.
Status verify_if_present(const fs::path& database, std::string_view key) {
    if (!file_exists(database)) return Ok();
    return verify_encrypted_database(database, key);
}

// Guards g_storage_folder, where an empty value means the application's own data folder.
std::mutex g_storage_mutex;
std::optional<fs::path> g_storage_folder;

// Takes the identifier from the embedded app.json. An entry that does not parse, or whose
// identifier is missing or not a string, is passed over, and the result is then empty text.
std::string bundle_identifier() {
    for (const auto& file : embedded_app_config()) {
        if (file.path != "app.json") continue;
        auto json = parse_json(file.data);
        if (json.ok() && json->is_object() && json->contains("identifier") &&
            (*json)["identifier"].is_string())
            return (*json)["identifier"].get<std::string>();
    }
    return {};
}

CommandAnswer failed(const std::string& message) {
    return CommandAnswer::failure(native_error_json(native_command_failed(message)));
}

// A command that has nothing to report answers null on success.
CommandAnswer null_or_failed(const Status& s) {
    return s.ok() ? CommandAnswer::success(nullptr) : failed(s.error());
}

}  // namespace

Json encryption_status_json(const WorkspaceEncryptionStatus& s) {
    // Members in byte order of their keys.
    return Json{{"encrypted", s.encrypted},
                {"keyAvailable", s.key_available},
                {"recoveryRequired", s.recovery_required},
                {"unlockable", s.unlockable}};
}

// Loads the folder's key, proves it against the database, seals it under the passphrase and writes
// the envelope to the granted path. A key that does not open an existing database is never
// exported.
Status export_workspace_recovery_key(NativeState& state, ProtectedKeyStore& keys,
                                     std::string_view window_label, std::string_view workspace_path,
                                     std::string_view destination_path,
                                     std::string_view passphrase) {
    auto folder =
        require_approved_workspace(*state.authorizations, window_label, as_path(workspace_path));
    if (!folder.ok()) return folder.take_error();
    PELMIRAN_TRY_ASSIGN(auto loaded, load_workspace_key(keys, folder.value()));
    // A failed read of the key store has already returned above; this is the separate case of a
    // store that answered but holds no key for the folder.
    if (!loaded) return Error::recovery_required(kRecoveryNoWorkspaceKey);
    SecretText key{std::move(*loaded)};
    if (auto r = verify_if_present(folder.value() / kWorkspaceDatabaseName, key.text()); !r.ok())
        return r;

    PELMIRAN_TRY_ASSIGN(auto envelope, seal_recovery_key(key.text(), passphrase));
    const std::string text = recovery_envelope_text(envelope);
    // The extension is tested before the grant is claimed, so a missing key, a failed verification
    // or a wrong file name returns without touching the grant.
    if (!has_recovery_extension(as_path(destination_path)))
        return Err("Recovery-key files must use the .pelmiran-recovery extension");
    PELMIRAN_TRY_ASSIGN(auto destination,
                        claim_save_dialog_path(state.grants, window_label, destination_path));
    return write_new_recovery_file(destination, text);
}

// Opens the envelope with the passphrase, proves the key, stores it under the workspace's account
// and reads it back twice: once by account, once by folder. The manifest of a folder that had none
// is written between the two reads.
Status import_workspace_recovery_key(NativeState& state, ProtectedKeyStore& keys,
                                     std::string_view window_label, std::string_view workspace_path,
                                     std::string_view recovery_path, std::string_view passphrase) {
    auto folder =
        require_approved_workspace(*state.authorizations, window_label, as_path(workspace_path));
    if (!folder.ok()) return folder.take_error();
    PELMIRAN_TRY_ASSIGN(auto envelope, read_recovery_envelope(as_path(recovery_path)));
    PELMIRAN_TRY_ASSIGN(auto decrypted, decrypt_recovery_key(envelope, passphrase));
    SecretText key{std::move(decrypted)};
    // This must stay ahead of the store below: a recovery file from another workspace is refused
    // here, while the key already stored is still untouched.
    if (auto r = verify_if_present(folder.value() / kWorkspaceDatabaseName, key.text()); !r.ok())
        return r;

    PELMIRAN_TRY_ASSIGN(auto manifest, read_workspace_manifest(folder.value()));
    std::string uuid;
    // Without a manifest the folder has no identity yet, so a new UUID is made, held only in
    // memory until the key is known to be stored.
    const bool new_identity = !manifest.has_value();
    if (new_identity) {
        PELMIRAN_TRY_ASSIGN(auto made, new_workspace_uuid());
        uuid = made;
    } else {
        PELMIRAN_TRY_ASSIGN(auto again, require_workspace_manifest(folder.value()));
        uuid = again.workspace_uuid;
    }
    const std::string account = workspace_key_account(uuid);
    if (auto r = store_protected_key(keys, account, key.text()); !r.ok()) return r;
    // Tells three outcomes apart: the read failed, the store kept nothing, or it returned a
    // different text.
    auto check_back = [&](const Result<std::optional<std::string>>& back) -> Status {
        if (!back.ok()) return Err(back.error());
        if (!back.value()) return Err("Recovery key was not retained by OS-protected storage");
        if (*back.value() != key.text())
            return Err("Recovery key failed read-after-write verification");
        return Ok();
    };
    {
        auto back = read_protected_key(keys, account);
        Status s = check_back(back);
        // The copy read back is a secret too, so it is wiped before the status is looked at, on
        // success and mismatch alike.
        if (back.ok() && back.value()) wipe_secret(*back.value());
        if (!s.ok()) return s;
    }
    // Written only after the key was read back intact. If storing fails, the folder still has no
    // manifest and the next import starts over with another UUID.
    if (new_identity) {
        if (auto r = write_workspace_manifest(folder.value(), uuid); !r.ok()) return r;
    }
    // The first check used the account directly; this one goes through the folder, the same lookup
    // export and the status use, and so also covers the manifest just written.
    auto opened_with = load_workspace_key(keys, folder.value());
    Status s = check_back(opened_with);
    if (opened_with.ok() && opened_with.value()) wipe_secret(*opened_with.value());
    return s;
}

Status schedule_database_restore(NativeState& state, ProtectedKeyStore& keys,
                                 std::string_view window_label, std::string_view workspace_path,
                                 std::string_view backup_path, std::string_view recovery_path,
                                 std::string_view passphrase) {
    auto folder =
        require_approved_workspace(*state.authorizations, window_label, as_path(workspace_path));
    if (!folder.ok()) return folder.take_error();
    return schedule_restore_in_folder(keys, folder.value(), as_path(backup_path),
                                      as_path(recovery_path), passphrase);
}

Result<Json> list_workspace_backups_of(NativeState& state, std::string_view window_label,
                                       std::string_view workspace_path) {
    auto folder =
        require_approved_workspace(*state.authorizations, window_label, as_path(workspace_path));
    if (!folder.ok()) return folder.take_error();
    // Made an array explicitly so that a folder without backups answers an empty list; a default
    // Json would be null.
    Json list = Json::array();
    for (const WorkspaceBackup& backup : list_workspace_backups(folder.value()))
        list.push_back(
            {{"createdAt", rfc3339_utc(std::chrono::system_clock::from_time_t(backup.created))},
             {"name", backup.name},
             {"path", path_text(backup.path)},
             {"sizeBytes", backup.size_bytes}});
    return Json{{"backups", std::move(list)}};
}

// A missing or plaintext database reports only whether a key is available. An encrypted one with
// no key gives encrypted and recovery_required; with a key that opens it, recovery_required is
// false and the other three are true.
Result<WorkspaceEncryptionStatus> get_workspace_encryption_status(NativeState& state,
                                                                  ProtectedKeyStore& keys,
                                                                  std::string_view window_label,
                                                                  std::string_view workspace_path) {
    auto folder =
        require_approved_workspace(*state.authorizations, window_label, as_path(workspace_path));
    if (!folder.ok()) return folder.take_error();
    const fs::path database = folder.value() / kWorkspaceDatabaseName;
    // Loaded before the file is looked at, so key_available is right even for a folder without a
    // database.
    PELMIRAN_TRY_ASSIGN(auto loaded, load_workspace_key(keys, folder.value()));
    WorkspaceEncryptionStatus status;
    status.key_available = loaded.has_value();
    // Empty when there is no key; the verification below is then skipped, so the empty text is
    // never tried as a key.
    SecretText key{status.key_available ? std::move(*loaded) : std::string()};
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) return status;  // no file, or metadata unreadable
    PELMIRAN_TRY_ASSIGN(auto plaintext, inspect_database_header(database));
    if (plaintext) return status;
    status.encrypted = true;
    // A short-lived connection of its own beside any cached one; it never creates a file.
    if (status.key_available) {
        auto verified = verify_encrypted_database(database, key.text());
        // A database that another connection keeps locked says nothing about the key: that is
        // an ordinary failure, never a reason to send the user to a recovery.
        if (verified.is(ErrorCode::Busy)) return Err(verified.error());
        // Any failure other than Busy counts as a key that does not open the database, which makes
        // recovery_required true below.
        status.unlockable = verified.ok();
    }
    status.recovery_required = !status.unlockable;
    return status;
}

// Returns the stored key or makes one: 32 random bytes, written as 64 hexadecimal digits. A new
// key is returned only once it is stored, since state sealed with an unsaved key could not be
// opened again.
Result<std::string> load_or_create_auth_state_key(ProtectedKeyStore& keys) {
    PELMIRAN_TRY_ASSIGN(auto stored, read_protected_key(keys, kAuthStateAccount));
    if (stored) return std::move(*stored);
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(32));
    std::string key = hex_lower(bytes);
    if (auto r = store_protected_key(keys, kAuthStateAccount, key); !r.ok()) {
        wipe_secret(key);
        return r.take_error();
    }
    return key;
}

// The override is copied out under the lock; the application's folder is worked out after the lock
// is released.
Result<fs::path> protected_storage_folder() {
    {
        std::lock_guard lock(g_storage_mutex);
        if (g_storage_folder) return *g_storage_folder;
    }
    return application_data_folder(bundle_identifier());
}

// Passing no value brings back the application's own folder.
void set_protected_storage_folder(std::optional<fs::path> folder) {
    std::lock_guard lock(g_storage_mutex);
    g_storage_folder = std::move(folder);
}

CommandAnswer serve_export_workspace_recovery_key(CommandContext& ctx) {
    return null_or_failed(export_workspace_recovery_key(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("destinationPath"), ctx.text_arg("passphrase")));
}

CommandAnswer serve_import_workspace_recovery_key(CommandContext& ctx) {
    return null_or_failed(import_workspace_recovery_key(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("recoveryPath"), ctx.text_arg("passphrase")));
}

// These arguments are all text, so a swapped pair would still compile; keep them in the order of
// the parameters.
CommandAnswer serve_schedule_database_restore(CommandContext& ctx) {
    return null_or_failed(schedule_database_restore(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("backupPath"), ctx.text_arg("recoveryPath"), ctx.text_arg("passphrase")));
}

CommandAnswer serve_list_workspace_backups(CommandContext& ctx) {
    auto r = list_workspace_backups_of(*ctx.state, ctx.window_label, ctx.text_arg("workspacePath"));
    if (!r.ok()) return failed(r.error());
    return CommandAnswer::success(std::move(r.value()));
}

CommandAnswer serve_get_workspace_encryption_status(CommandContext& ctx) {
    auto r = get_workspace_encryption_status(*ctx.state, ctx.app.keys, ctx.window_label,
                                             ctx.text_arg("workspacePath"));
    if (!r.ok()) return failed(r.error());
    return CommandAnswer::success(encryption_status_json(r.value()));
}

namespace {

// Defers loading or creating the key until the callee asks for it. The store is captured by
// reference and must outlive the returned callable.
AuthKeySource auth_key_source(ProtectedKeyStore& keys) {
    return [&keys] { return load_or_create_auth_state_key(keys); };
}

}  // namespace

CommandAnswer serve_secure_auth_get(CommandContext& ctx) {
    auto folder = protected_storage_folder();
    if (!folder.ok()) return failed(folder.error());
    auto r = auth_state_get(folder.value(), auth_key_source(ctx.app.keys));
    if (!r.ok()) return failed(r.error());
    // Nothing stored is a success with null, distinct from a read that failed.
    if (!r.value()) return CommandAnswer::success(nullptr);
    return CommandAnswer::success(std::move(*r.value()));
}

CommandAnswer serve_secure_auth_set(CommandContext& ctx) {
    const std::string value = ctx.text_arg("value");
    // Counted in bytes, with the limit itself still allowed, and checked before the folder or the
    // key is touched.
    if (value.size() > kMaxAuthStateBytes)
        return failed("Authentication state exceeds the protected storage limit");
    auto folder = protected_storage_folder();
    if (!folder.ok()) return failed(folder.error());
    return null_or_failed(auth_state_set(folder.value(), value, auth_key_source(ctx.app.keys)));
}

// Removal needs no key, so it neither loads nor creates one.
CommandAnswer serve_secure_auth_remove(CommandContext&) {
    auto folder = protected_storage_folder();
    if (!folder.ok()) return failed(folder.error());
    return null_or_failed(auth_state_remove(folder.value()));
}

}  // namespace pelmiran
