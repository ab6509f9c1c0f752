#include "workspace/keys.h"

#include <algorithm>

#include "crypto/crypto.h"
#include "crypto/secret_text.h"
#include "db/encrypted_file.h"
#include "fs_util/posix_file.h"
#include "recovery_required.h"
#include "text/lossy_utf8.h"
#include "workspace/identity.h"

namespace pelmiran {

Result<std::string> new_workspace_key() {
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(32));
    std::string key = hex_lower(bytes.data(), bytes.size());
    std::fill(bytes.begin(), bytes.end(), 0);
    return key;
}

std::string workspace_key_account(std::string_view uuid) {
    return "workspace-db-" + std::string(uuid);
}

std::string legacy_workspace_key_account(const fs::path& canonical_folder) {
    return "workspace-db-" + sha256_hex(path_text(canonical_folder)).substr(0, 32);
}

namespace {

// The store's failure under the caller's prefix; an unreachable store has one text of its own.
Error key_store_failure(const Error& failure, std::string_view prefix) {
    if (failure.is(ErrorCode::KeyStoreUnavailable))
        return Error::key_store_unavailable("Unable to access OS-protected key storage: " +
                                            failure.message);
    return Err(std::string(prefix) + failure.message);
}

}  // namespace

Result<std::optional<std::string>> read_protected_key(ProtectedKeyStore& store,
                                                      std::string_view account) {
    auto got = store.read_secret(account);
    if (!got.ok())
        return key_store_failure(got.failure(),
                                 "Unable to retrieve the workspace encryption key: ");
    auto& secret = got.value();
    if (!secret) return std::optional<std::string>{};
    if (!is_valid_stored_key(*secret)) {
        wipe_secret(*secret);
        return Err("The stored workspace encryption key is invalid");
    }
    return std::move(secret);
}

Status store_protected_key(ProtectedKeyStore& store, std::string_view account,
                           std::string_view key) {
    auto written = store.write_secret(account, key);
    if (!written.ok())
        return key_store_failure(written.failure(),
                                 "Unable to protect the workspace encryption key: ");
    auto back = store.read_secret(account);
    if (!back.ok())
        return key_store_failure(back.failure(), "Unable to verify the protected workspace key: ");
    auto& secret = back.value();
    const bool same = secret && *secret == key;
    if (secret) wipe_secret(*secret);
    if (!same) return Err("OS-protected key storage failed read-after-write verification");
    return Ok();
}

Result<std::optional<std::string>> load_workspace_key(ProtectedKeyStore& store,
                                                      const fs::path& folder) {
    PELMIRAN_TRY_ASSIGN(auto manifest, read_workspace_manifest(folder));
    if (!manifest) return std::optional<std::string>{};
    return read_protected_key(store, workspace_key_account(manifest->workspace_uuid));
}

Result<std::string> ensure_workspace_key(ProtectedKeyStore& store, const fs::path& folder) {
    PELMIRAN_TRY_ASSIGN(auto manifest, require_workspace_manifest(folder));
    const std::string account = workspace_key_account(manifest.workspace_uuid);
    PELMIRAN_TRY_ASSIGN(auto existing, read_protected_key(store, account));
    if (existing) return std::move(*existing);
    PELMIRAN_TRY_ASSIGN(auto fresh, new_workspace_key());
    const SecretText key{std::move(fresh)};
    PELMIRAN_TRY(store_protected_key(store, account, key.text()));
    return std::string(key.text());
}

namespace {

// A folder without an identity whose database was keyed by the earlier scheme: adopt that
// key under a new identity, leaving the legacy item as it is.
Result<std::string> adopt_legacy_key(ProtectedKeyStore& store, const fs::path& folder,
                                     const fs::path& target) {
    PELMIRAN_TRY_ASSIGN(auto legacy,
                        read_protected_key(store, legacy_workspace_key_account(folder)));
    if (!legacy) return Error::recovery_required(kRecoveryNoLegacyKey);
    const SecretText legacy_key{std::move(*legacy)};

    if (auto failure = verify_encrypted_database(target, legacy_key.text()); !failure.ok()) {
        // Only a file the key cannot decrypt needs the user; a lock or an I/O error is
        // reported as it is, so nobody is sent to a recovery by a busy database.
        if (failure.is(ErrorCode::NotADatabase))
            return Error::recovery_required(kRecoveryLegacyKeyWrong);
        return failure.take_error();
    }

    PELMIRAN_TRY_ASSIGN(auto uuid, new_workspace_uuid());
    const std::string account = workspace_key_account(uuid);
    PELMIRAN_TRY(store_protected_key(store, account, legacy_key.text()));
    PELMIRAN_TRY_ASSIGN(auto back, read_protected_key(store, account));
    if (!back) return Err("Migrated workspace key was not retained");
    SecretText key{std::move(*back)};
    if (key != legacy_key)
        return Err("Migrated workspace key failed read-after-write verification");
    PELMIRAN_TRY(verify_encrypted_database(target, key.text()));
    PELMIRAN_TRY(write_workspace_manifest(folder, uuid));
    // The caller takes over the text (and wipes it when it is done with the opening).
    return std::string(key.text());
}

}  // namespace

Result<std::string> resolve_workspace_key(ProtectedKeyStore& store, const fs::path& folder) {
    const fs::path db = folder / kWorkspaceDatabaseName;
    const fs::path copy = folder / kEncryptedConversionCopyName;

    PELMIRAN_TRY_ASSIGN(auto manifest, read_workspace_manifest(folder));

    if (manifest) {
        auto key = read_protected_key(store, workspace_key_account(manifest->workspace_uuid));
        PELMIRAN_TRY(key);
        if (key.value()) return std::move(*key.value());
        if (file_exists(db)) {
            auto plaintext = inspect_database_header(db);
            PELMIRAN_TRY(plaintext);
            // A plaintext database gets a new key for its conversion.
            if (plaintext.value()) return ensure_workspace_key(store, folder);
            return Error::recovery_required(kRecoveryKeyUnavailable);
        }
        if (file_exists(copy)) return Error::recovery_required(kRecoveryKeyUnavailable);
        // A new workspace whose identity was written by an earlier attempt.
        return ensure_workspace_key(store, folder);
    }

    const bool db_exists = file_exists(db);
    bool encrypted = false;
    if (db_exists) {
        PELMIRAN_TRY_ASSIGN(auto plaintext, inspect_database_header(db));
        encrypted = !plaintext;
    }
    if (encrypted) return adopt_legacy_key(store, folder, db);
    if (!db_exists && file_exists(copy)) return adopt_legacy_key(store, folder, copy);

    // No database yet, or a plaintext one: the identity is written before any key exists.
    PELMIRAN_TRY_ASSIGN(auto uuid, new_workspace_uuid());
    PELMIRAN_TRY(write_workspace_manifest(folder, uuid));
    return ensure_workspace_key(store, folder);
}

}  // namespace pelmiran
