/*
 * Decides which folder a window may use, what identity that folder has and which key opens its
 * database, and supplies the checks that prove a key against a file. Approval yields a canonical
 * folder; its manifest gives a UUID, the UUID names an entry in the key store, and the key's 64
 * hexadecimal digits become the 32 bytes given to SQLCipher. Lasting state is in the manifest, the
 * key store and the database files; the approval registry is read under its mutex. Order matters
 * when an identity is made: a new workspace gets its manifest before its key, while an adopted
 * legacy key is stored and proven before the manifest is written.
 */
#include "workspace_security.h"
#include "crypto/secret_text.h"
#include "recovery_required.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "fs_util/posix_file.h"
#include "json/json.h"
#include "text/lossy_utf8.h"

namespace pelmiran {
namespace {

// --- manifest reader: exactly two members, no duplicates, no others ---

class ManifestReader : public nlohmann::json_sax<Json> {
  public:
    // The first failure's text. It stays empty if parsing stops without one, and
    // parse_workspace_manifest then uses a general message.
    std::string message;
    // Set when a value has been accepted. They expose a repeated member in key() and a missing one
    // in end_object().
    bool has_version = false, has_uuid = false;
    std::uint32_t version = 0;
    std::string uuid;

    bool null() override { return invalid_type("null"); }
    bool boolean(bool v) override { return invalid_type(v ? "boolean `true`" : "boolean `false`"); }
    // The parser sends numbers with a minus sign here and the others to number_unsigned. So -1
    // gets the range message, while -0 arrives as 0 and passes as a number.
    bool number_integer(number_integer_t v) override {
        if (depth_ == 1 && key_ == "schemaVersion") {
            if (v >= 0 &&
                static_cast<std::uint64_t>(v) <= std::numeric_limits<std::uint32_t>::max())
                return set_version(static_cast<std::uint32_t>(v));
            return fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        }
        return invalid_type(fmt::format("integer `{}`", v));
    }
    // Compared before narrowing: 4294967295 fits, while 4294967296 is refused instead of wrapping
    // to 0.
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ == 1 && key_ == "schemaVersion") {
            if (v <= std::numeric_limits<std::uint32_t>::max())
                return set_version(static_cast<std::uint32_t>(v));
            return fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        }
        return invalid_type(fmt::format("integer `{}`", v));
    }
    // A version written as 1.0 is refused, although its value is whole. An integer too large for
    // 64 bits also arrives here, since the parser falls back to floating point.
    bool number_float(number_float_t, const string_t& text) override {
        return invalid_type(fmt::format("floating point `{}`", text));
    }
    bool string(string_t& v) override {
        if (depth_ == 1 && key_ == "workspaceUuid") {
            uuid = v;
            has_uuid = true;
            return true;
        }
        return invalid_type("string");
    }
    bool binary(binary_t&) override { return invalid_type("binary"); }
    // Just the outermost object is accepted, so the depth is 0 outside it and 1 inside, and
    // nesting ends the parse.
    bool start_object(std::size_t) override {
        if (depth_ != 0) return invalid_type("map");
        depth_ = 1;
        return true;
    }
    // Runs before the member's value is read. The accepted name stays in key_ so that the value
    // callbacks know which member they are filling.
    bool key(string_t& k) override {
        if (k != "schemaVersion" && k != "workspaceUuid")
            return fail(
                fmt::format("unknown field `{}`, expected `schemaVersion` or `workspaceUuid`", k));
        if ((k == "schemaVersion" && has_version) || (k == "workspaceUuid" && has_uuid))
            return fail(fmt::format("duplicate field `{}`", k));
        key_ = k;
        return true;
    }
    // Members may come in either order, so completeness can be judged only here, at the closing
    // brace.
    bool end_object() override {
        depth_ = 0;
        if (!has_version) return fail("missing field `schemaVersion`");
        if (!has_uuid) return fail("missing field `workspaceUuid`");
        return true;
    }
    bool start_array(std::size_t) override { return invalid_type("sequence"); }
    bool end_array() override { return fail("unexpected end of array"); }
    // Drops the library's own prefix: "[json.exception.parse_error.101] parse error at ..."
    // becomes "parse error at ...". Text after the closing brace also ends up here, because the
    // parser expects the input to end there.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string_view what = ex.what();
        if (auto close = what.find("] ");
            what.starts_with("[json.exception.") && close != std::string_view::npos)
            what.remove_prefix(close + 2);
        return fail(std::string(what));
    }

  private:
    bool set_version(std::uint32_t v) {
        version = v;
        has_version = true;
        return true;
    }
    // Names what was expected at the current place. An array as the whole document gives "invalid
    // type: sequence, expected struct WorkspaceManifest", while a quoted version gives "invalid
    // type: string, expected u32".
    bool invalid_type(std::string_view what) {
        std::string_view expected = "struct WorkspaceManifest";
        if (depth_ == 1 && key_ == "schemaVersion") expected = "u32";
        if (depth_ == 1 && key_ == "workspaceUuid") expected = "a string";
        return fail(fmt::format("invalid type: {}, expected {}", what, expected));
    }
    // Returns false so that a callback can return the call directly; false is what makes the
    // parser stop. An earlier message is kept.
    bool fail(std::string text) {
        if (message.empty()) message = std::move(text);
        return false;
    }
    int depth_ = 0;
    std::string key_;
};

// Both letter cases are accepted, so 'c' and 'C' give 12. The -1 for other characters serves
// is_valid_stored_key as its test, and apply_workspace_key relies on that test before it decodes.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Follows links and accepts any kind of file, directories included. Any failure of stat reads as
// absent, a dangling link among them.
bool file_exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// SQLite keeps the primary code in the low byte of the extended one: SQLITE_BUSY_SNAPSHOT is 517,
// and 517 & 0xff is 5, SQLITE_BUSY.
int primary_error_code(const Database& db) {
    return db.extended_errcode() & 0xff;
}

// ---------------------------------------------------------------- paths and approval

Result<fs::path> canonicalize_workspace_directory(const fs::path& path) {
    // With a null buffer realpath allocates the result, which is copied into the path and then
    // freed. It fails for a path that does not exist, so a canonical folder was present at this
    // moment.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return Err("Unable to resolve workspace path: " + os_error(errno));
    fs::path canonical(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err("Approved workspace must be a directory");
    return canonical;
}

// Returns the canonical folder, not the path it was given; later file names should be built on
// that result, since it is the one compared with the approval.
Result<fs::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                            std::string_view window_label, const fs::path& path) {
    // The system calls stop at a NUL: a path of "/a", NUL, "b" would be resolved as "/a" while the
    // full text still named something else.
    if (path.native().find('\0') != std::string::npos) return Err(std::string(kPathHoldsNul));
    auto canonical = canonicalize_workspace_directory(path);
    // Resolved before the mutex is taken, so a slow file system does not hold up other users of
    // the registry.
    if (!canonical.ok()) return canonical;
    {
        std::lock_guard lock(registry.mutex);
        if (registry.poisoned) return Err("Workspace authorization registry is unavailable");
        // Each window label has one approved path, and the comparison is with the canonical form,
        // so an approval stored in another spelling would not match.
        auto it = registry.approved.find(std::string(window_label));
        if (it != registry.approved.end() && fs::path(it->second) == canonical.value())
            return canonical;
    }
    return Err("Workspace access has not been approved for this application session");
}

// ---------------------------------------------------------------- identity

bool is_valid_workspace_uuid(std::string_view t) {
    // Accepts the 8-4-4-4-12 layout in lowercase only. The text is compared byte by byte and
    // becomes part of the key's account name, so a second spelling of one UUID would count as
    // another identity.
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Position 14 holds the version and position 19 the variant. In
    // "123e4567-e89b-42d3-a456-426614174000" these are '4' and 'a', so it passes.
    return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

Result<std::string> new_workspace_uuid() {
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(16));
    auto& b = bytes;
    // Sets the two positions is_valid_workspace_uuid tests. Byte 6 keeps its low half, so 0xC7
    // becomes 0x47 and position 14 reads '4'; byte 8 keeps its low six bits, so 0xFF becomes 0xBF
    // and position 19 reads 'b'.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string hex = hex_lower(b.data(), b.size());
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

std::string workspace_manifest_text(const WorkspaceManifest& m) {
    // Sent through the JSON writer for its quotes and escapes. The replace handler keeps invalid
    // UTF-8 from raising an exception.
    OrderedJson uuid = m.workspace_uuid;
    return fmt::format("{{\n  \"schemaVersion\": {},\n  \"workspaceUuid\": {}\n}}",
                       m.schema_version,
                       uuid.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

Result<WorkspaceManifest> parse_workspace_manifest(std::string_view text) {
    // The JSON reader takes a NUL byte for the end of its input and would accept what follows.
    if (auto nul = refuse_nul_byte(text); !nul.ok())
        return Err("Workspace identity manifest is invalid: " + nul.error());
    ManifestReader reader;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok) {
        return Err("Workspace identity manifest is invalid: " +
                   (reader.message.empty() ? std::string("malformed JSON") : reader.message));
    }
    // The reader has settled shape and types; the values are judged here. A manifest with version
    // 2 parses well and is still refused.
    if (reader.version != 1 || !is_valid_workspace_uuid(reader.uuid))
        return Err("Workspace identity manifest has an unsupported version or UUID");
    return WorkspaceManifest{reader.version, reader.uuid};
}

Result<std::optional<WorkspaceManifest>> read_workspace_manifest(const fs::path& folder) {
    // Links are followed (the identity may live elsewhere); a FIFO never holds the reader.
    auto read =
        read_small_file(folder / kWorkspaceManifestName, kMaxManifestBytes, LinkRule::Follow);
    if (!read.ok()) {
        switch (read.failure->kind) {
            // Only a missing file gives an empty answer. Callers take that as leave to create an
            // identity, so a manifest that exists but cannot be read must come back as an error,
            // or a second identity could be made for the same folder.
            case SmallFileFailure::Missing:
                return std::optional<WorkspaceManifest>{};
            case SmallFileFailure::Uninspectable:
                return Err("Unable to inspect workspace identity manifest: " +
                           os_error(read.failure->err));
            case SmallFileFailure::Unreadable:
                return Err("Unable to read workspace identity manifest: " +
                           os_error(read.failure->err));
            default:
                return Err("Workspace identity manifest is invalid");
        }
    }
    PELMIRAN_TRY_ASSIGN(auto manifest, parse_workspace_manifest(read.bytes));
    return std::optional<WorkspaceManifest>(std::move(manifest));
}

// For callers that cannot go on without an identity: absence becomes an error here.
Result<WorkspaceManifest> require_workspace_manifest(const fs::path& folder) {
    PELMIRAN_TRY_ASSIGN(auto m, read_workspace_manifest(folder));
    if (!m) return Err("Workspace identity manifest is missing");
    return std::move(*m);
}

namespace {

// Judges an identity that is (or is not) on disk against the requested one.
// nullopt: no identity there yet.
std::optional<Status> judge_existing_manifest(const fs::path& folder, std::string_view uuid) {
    // The same UUID counts as success, which lets write_workspace_manifest be repeated; a
    // different or unreadable manifest is an error.
    auto existing = read_workspace_manifest(folder);
    if (!existing.ok()) return Status(existing.take_error());
    if (!existing.value()) return std::nullopt;
    if (existing.value()->workspace_uuid == uuid) return Ok();
    return Status(Err("Workspace identity manifest conflicts with the requested identity"));
}

}  // namespace

// Writes a complete draft and gives it the manifest's name without replacing one that exists. The
// folder is judged before the draft, after it, and again if the rename fails, so when two writers
// meet, the later one succeeds if both want the same UUID and otherwise gets the conflict.
Status write_workspace_manifest(const fs::path& folder, std::string_view uuid) {
    if (!is_valid_workspace_uuid(uuid)) return Err("Workspace UUID is invalid");
    if (auto judged = judge_existing_manifest(folder, uuid)) return *judged;

    const std::string text = workspace_manifest_text(WorkspaceManifest{1, std::string(uuid)});

    auto nonce_bytes = random_bytes(8);
    if (!nonce_bytes.ok())
        return Err("Unable to create workspace identity draft: " + nonce_bytes.error());
    // Joins the eight bytes into one 64-bit number, the first byte ending up highest: 0x01
    // followed by 0x02 gives 0x0102 after two rounds. With the process id it keeps drafts of
    // different writers apart.
    std::uint64_t nonce = 0;
    for (std::uint8_t b : nonce_bytes.value()) nonce = (nonce << 8) | b;
    const fs::path draft = folder / fmt::format(".veyrun-workspace.{}.{}.tmp", ::getpid(), nonce);
    const fs::path target = folder / kWorkspaceManifestName;

    {
        FileDescriptor fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid())
            return Err("Unable to create workspace identity draft: " + os_error(errno));
        if (int e = write_all(fd.get(), text))
            return Err("Unable to write workspace identity draft: " + os_error(e));
        // Flushed before the rename, so that after a crash the manifest's name does not lead to an
        // unwritten file.
        if (int e = full_sync(fd.get()))
            return Err("Unable to flush workspace identity draft: " + os_error(e));
        if (int e = fd.close())
            return Err("Unable to flush workspace identity draft: " + os_error(e));
    }

    // Another writer may have finished while the draft was being written. Its manifest then
    // decides, and the draft is removed.
    if (auto judged = judge_existing_manifest(folder, uuid)) {
        ::unlink(draft.c_str());
        return *judged;
    }

    // If a manifest has appeared meanwhile, its UUID decides the result; the rename's own error is
    // reported only when there is still none.
    if (int e = rename_no_replace(draft, target)) {
        ::unlink(draft.c_str());
        if (auto judged = judge_existing_manifest(folder, uuid)) return *judged;
        return Err("Unable to activate workspace identity manifest: " + os_error(e));
    }

    // The rename lives in the directory, so it needs a flush of its own. A failure is returned
    // although the manifest already has its name.
    if (int e = sync_directory(folder))
        return Err("Unable to flush workspace identity directory: " + os_error(e));
    return Ok();
}

// ---------------------------------------------------------------- keys

Result<std::string> new_workspace_key() {
    // 32 random bytes become 64 lowercase hexadecimal digits, the form is_valid_stored_key accepts
    // and apply_workspace_key turns back into bytes.
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(32));
    std::string key = hex_lower(bytes.data(), bytes.size());
    std::fill(bytes.begin(), bytes.end(), 0);
    return key;
}

bool is_valid_stored_key(std::string_view t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (hex_value(c) < 0) return false;
    return true;
}

// Named after the identity rather than the path, so a folder that is moved or renamed with its
// manifest keeps its key.
std::string workspace_key_account(std::string_view uuid) {
    return "workspace-db-" + std::string(uuid);
}

// The earlier scheme used the first 32 of the 64 hexadecimal digits of the path's SHA-256. Another
// spelling of the same folder gives another name, hence the canonical path.
std::string legacy_workspace_key_account(const fs::path& canonical_folder) {
    return "workspace-db-" + sha256_hex(path_text(canonical_folder)).substr(0, 32);
}

namespace {

// The store's failure under the caller's prefix; an unreachable store has one text of its own.
Error key_store_failure(const Error& failure, std::string_view prefix) {
    // Keeps the unavailable code, so a caller can still tell a store that cannot be reached from
    // other failures.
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
    // A malformed entry is an error, not an absent key: on absence ensure_workspace_key makes a
    // new key and would write it over this entry.
    if (!is_valid_stored_key(*secret)) {
        wipe_secret(*secret);
        return Err("The stored workspace encryption key is invalid");
    }
    return std::move(secret);
}

// Reports success only after reading the key back. A database encrypted under a key the store had
// not kept could not be opened again.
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
    // An entry that is missing after the write counts as a mismatch. The copy read back is wiped
    // before the result is looked at, so both outcomes clear it.
    const bool same = secret && *secret == key;
    if (secret) wipe_secret(*secret);
    if (!same) return Err("OS-protected key storage failed read-after-write verification");
    return Ok();
}

// A lookup that creates nothing. Empty means either no manifest, in which case the store is not
// asked, or no entry for the manifest's UUID.
Result<std::optional<std::string>> load_workspace_key(ProtectedKeyStore& store,
                                                      const fs::path& folder) {
    PELMIRAN_TRY_ASSIGN(auto manifest, read_workspace_manifest(folder));
    if (!manifest) return std::optional<std::string>{};
    return read_protected_key(store, workspace_key_account(manifest->workspace_uuid));
}

// Needs the manifest in place, because its UUID names the entry. An existing key is returned
// unchanged, so repeated calls give the same key; a fresh one is handed out only after
// store_protected_key has confirmed it.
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
    // The file is already encrypted, so a newly made key could not open it; without the old key
    // only a recovery helps.
    if (!legacy) return Error::recovery_required(kRecoveryNoLegacyKey);
    const SecretText legacy_key{std::move(*legacy)};

    // The old key is tried on the file before anything is stored, so a key that does not fit is
    // not carried over to a new identity.
    if (auto failure = verify_encrypted_database(target, legacy_key.text()); !failure.ok()) {
        // Only a file the key cannot decrypt needs the user; a lock or an I/O error is
        // reported as it is, so nobody is sent to a recovery by a busy database.
        if (failure.is(ErrorCode::NotADatabase))
            return Error::recovery_required(kRecoveryLegacyKeyWrong);
        return failure.take_error();
    }

    // The manifest is written last. After a crash before that, the folder still has no identity
    // and the next call starts again from the legacy entry. Written first, it would send the next
    // call down the manifest branch, which asks for a recovery if the key was not stored.
    PELMIRAN_TRY_ASSIGN(auto uuid, new_workspace_uuid());
    const std::string account = workspace_key_account(uuid);
    PELMIRAN_TRY(store_protected_key(store, account, legacy_key.text()));
    PELMIRAN_TRY_ASSIGN(auto back, read_protected_key(store, account));
    if (!back) return Err("Migrated workspace key was not retained");
    SecretText key{std::move(*back)};
    if (key != legacy_key)
        return Err("Migrated workspace key failed read-after-write verification");
    // The file is opened once more with the key as the store returned it, since that is the copy
    // later openings will use.
    PELMIRAN_TRY(verify_encrypted_database(target, key.text()));
    PELMIRAN_TRY(write_workspace_manifest(folder, uuid));
    // The caller takes over the text (and wipes it when it is done with the opening).
    return std::string(key.text());
}

}  // namespace

// Chooses between reading, creating and adopting a key. A new key is made only where nothing is
// encrypted yet; an encrypted file without its key leads to adoption or a recovery, because a
// fresh key would make the loss look like a damaged database.
Result<std::string> resolve_workspace_key(ProtectedKeyStore& store, const fs::path& folder) {
    const fs::path db = folder / kWorkspaceDatabaseName;
    const fs::path copy = folder / kEncryptedConversionCopyName;

    PELMIRAN_TRY_ASSIGN(auto manifest, read_workspace_manifest(folder));

    if (manifest) {
        auto key = read_protected_key(store, workspace_key_account(manifest->workspace_uuid));
        PELMIRAN_TRY(key);
        if (key.value()) return std::move(*key.value());
        // The identity exists but its key does not. The header decides: true means plaintext,
        // which can take a new key, and false is treated as encrypted.
        if (file_exists(db)) {
            auto plaintext = inspect_database_header(db);
            PELMIRAN_TRY(plaintext);
            // A plaintext database gets a new key for its conversion.
            if (plaintext.value()) return ensure_workspace_key(store, folder);
            return Error::recovery_required(kRecoveryKeyUnavailable);
        }
        // The database is missing and the conversion copy was encrypted with the lost key, so a
        // new one could not finish that conversion.
        if (file_exists(copy)) return Error::recovery_required(kRecoveryKeyUnavailable);
        // A new workspace whose identity was written by an earlier attempt.
        return ensure_workspace_key(store, folder);
    }

    // From here on the folder has no identity, and the files alone show whether a key from the
    // earlier scheme is needed.
    const bool db_exists = file_exists(db);
    bool encrypted = false;
    if (db_exists) {
        PELMIRAN_TRY_ASSIGN(auto plaintext, inspect_database_header(db));
        encrypted = !plaintext;
    }
    if (encrypted) return adopt_legacy_key(store, folder, db);
    // The copy is the target only while the database is missing, as after a conversion cut short
    // between its renames. Beside a plaintext database it is ignored, since the conversion exports
    // again.
    if (!db_exists && file_exists(copy)) return adopt_legacy_key(store, folder, copy);

    // No database yet, or a plaintext one: the identity is written before any key exists.
    PELMIRAN_TRY_ASSIGN(auto uuid, new_workspace_uuid());
    // ensure_workspace_key reads the UUID from this manifest. A crash between the two calls leaves
    // an identity without a key, which the manifest branch above completes for a missing or
    // plaintext database.
    PELMIRAN_TRY(write_workspace_manifest(folder, uuid));
    return ensure_workspace_key(store, folder);
}

// ---------------------------------------------------------------- database files

Status check_workspace_database_files(const fs::path& database) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path name = database.native() + std::string(suffix);
        struct stat st;
        // lstat looks at the name itself, so a link is seen as a link. A missing file is normal,
        // for the logs as for a new database; any other failure stops the opening.
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return Err("Unable to inspect workspace database: " + os_error(errno));
        }
        // A link would make SQLite create or read a file outside the folder; a FIFO or a
        // device would hold the opening (and every opening behind it) for ever.
        if (!S_ISREG(st.st_mode)) return Err(std::string(kDatabaseMustBeRegular));
    }
    return Ok();
}

// Answers true for plaintext and false for everything else it could read, which callers take as
// encrypted.
Result<bool> inspect_database_header(const fs::path& database) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    struct stat st;
    // A file that is not there also answers false, so existence has to be settled before the call,
    // as resolve_workspace_key does.
    if (::lstat(database.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode))
        return Err("Unable to inspect workspace database header: " + os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return Err(std::string(kDatabaseMustBeRegular));
    // Read through a connection of its own rather than a descriptor: a cached connection of
    // this process may hold the file, and SQLite keeps its locks when its own connection
    // closes, where closing a plain descriptor would drop them all.
    auto probe = Database::open(database.native(),
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (!probe.ok()) return Err("Unable to inspect workspace database: " + probe.error());
    auto head = probe->read_main_file_head(sizeof kHeader);
    if (!head.ok()) return Err("Unable to inspect workspace database header: " + head.error());
    // All 16 bytes must match, the closing NUL included. An encrypted file fails because SQLCipher
    // puts its salt there, and a file shorter than 16 bytes fails on its size.
    return head->size() == sizeof kHeader &&
           std::memcmp(head->data(), kHeader, sizeof kHeader) == 0;
}

Result<bool> connection_file_is_plaintext(Database& db) {
    // The length is given because a view made from the literal alone would stop at the NUL and
    // hold 15 characters, which could never equal the 16 bytes read.
    static constexpr std::string_view kHeader("SQLite format 3\0", 16);
    auto head = db.read_main_file_head(kHeader.size());
    if (!head.ok()) return Err("Unable to inspect workspace database header: " + head.error());
    return head.value() == kHeader;
}

Status apply_workspace_key(Database& db, std::string_view key_text) {
    // Checked before decoding, because hex_value gives -1 for a character that is no digit and the
    // arithmetic below would turn it into a wrong byte without notice.
    if (!is_valid_stored_key(key_text))
        return Err(
            "Unable to unlock encrypted workspace database: the key is not 64 hexadecimal digits");
    // The key goes to SQLCipher through its keying call, never spliced into SQL text.
    std::array<std::uint8_t, 32> raw{};
    // Two digits make one byte, the first being the high half: "a3" gives 10 * 16 + 3 = 163.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(hex_value(key_text[2 * i]) * 16 +
                                           hex_value(key_text[2 * i + 1]));
    auto keyed = db.key_raw(raw);
    // Written through a volatile pointer, because the array is not read again and ordinary writes
    // could be optimised away. Done before the result is tested, so a failed keying clears it too.
    volatile std::uint8_t* p = raw.data();
    for (std::size_t i = 0; i < raw.size(); ++i) p[i] = 0;
    if (!keyed.ok()) return Err("Unable to unlock encrypted workspace database: " + keyed.error());
    if (auto r = db.exec("PRAGMA cipher_memory_security = ON;"); !r.ok())
        return Err("Unable to unlock encrypted workspace database: " + r.error());

    auto version = db.query_text("PRAGMA cipher_version");
    if (!version.ok()) return Err("SQLCipher is unavailable: " + version.error());
    if (!version.value()) return Err("SQLCipher is unavailable: Query returned no rows");
    const std::string& v = *version.value();
    if (v.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
        return Err("SQLCipher did not report an encryption version");
    // Success means the key was accepted, not that it fits the file; that shows at the first read,
    // which is left to the caller.
    return Ok();
}

Result<Database> open_existing_database(const fs::path& database) {
    // SQLite would open a FIFO or a device and then wait on it for ever.
    struct stat st;
    // A path that stat cannot find is let through: with the create flag removed below, the open
    // itself fails and supplies the message.
    if (::stat(database.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Err(database.filename().string() + " is not a regular file");
    // Without the URI flag: a chosen path such as "file:x?vfs=..." is a file name, never
    // options for SQLite.
    auto db = Database::open(database.native(),
                             Database::kDefaultFlags & ~SQLITE_OPEN_CREATE & ~SQLITE_OPEN_URI);
    if (!db.ok()) return db;
    // Before keying or the first read, so a concurrent writer makes this wait, not fail.
    if (auto r = db->set_busy_timeout(kBusyTimeoutMs); !r.ok())
        return Err("Failed to set SQLite busy timeout: " + r.error());
    return db;
}

namespace {

bool is_busy(const Database& db) {
    // Either code means that another connection is in the way, which says nothing about the key or
    // the file.
    const int code = primary_error_code(db);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace

// Opens a separate connection, applies the key, reads the schema table and then checks the whole
// file. The error code tells callers what failed, so adopt_legacy_key can ask for a recovery on a
// wrong key and pass on a busy database as it is.
Status verify_encrypted_database(const fs::path& database, std::string_view key) {
    auto db = open_existing_database(database);
    if (!db.ok()) return Err("Unable to open encrypted database for verification: " + db.error());
    // Only SQLITE_NOTADB on the first read means the key cannot decrypt the file; busy, I/O
    // and other failures carry their own codes so no caller mistakes them for a wrong key.
    auto failure = [&](std::string message, bool may_be_wrong_key) {
        // Reads the code of the connection's latest failed call, so it must run before anything
        // else is done on that connection.
        if (is_busy(db.value())) return Error::busy(std::move(message));
        if (may_be_wrong_key && primary_error_code(db.value()) == SQLITE_NOTADB)
            return Error::not_a_database(std::move(message));
        return Err(std::move(message));
    };
    // False because the file has not been read yet, so a failure here cannot show that the key is
    // wrong.
    if (auto r = apply_workspace_key(db.value(), key); !r.ok()) return failure(r.error(), false);
    if (auto count = db->query_int64("SELECT COUNT(*) FROM sqlite_master"); !count.ok())
        return failure("Encrypted database verification failed: " + count.error(), true);
    // Finds damage the schema query does not reach, since that query reads only the pages of the
    // schema table.
    auto check = db->query_text("PRAGMA integrity_check");
    if (!check.ok())
        return failure("Encrypted database integrity check failed: " + check.error(), false);
    // A sound database answers with the single row "ok". Otherwise the first row describes a
    // problem and goes into the message; no row at all counts as a failure as well.
    const std::string row = check.value().value_or("");
    if (row != "ok") return Err("Encrypted database integrity check failed: " + row);
    return Ok();
}

}  // namespace pelmiran
