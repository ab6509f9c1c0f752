#pragma once
// Workspace identity and keys: the identity file ".veyrun-workspace.json" of a workspace
// folder, its random UUID, the 256-bit database key kept in OS-protected storage under an
// account named after that UUID, the road by which the opener finds or creates the key of a
// folder, and the two checks in front of every workspace command (the path is a folder, and
// it is the folder approved for the calling window).
//
// Everything is synchronous and answers a value or an error text. Texts that begin
// "RECOVERY_REQUIRED:" tell the front end that the user must act (import a recovery-key file
// or restore a backup).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "native_state.h"
#include "recovery_required.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran {

namespace fs = std::filesystem;

inline constexpr std::string_view kWorkspaceManifestName = ".veyrun-workspace.json";
inline constexpr std::string_view kWorkspaceDatabaseName = "veyrun_matter.db";
inline constexpr std::string_view kEncryptedConversionCopyName =
    "veyrun_matter.encrypted-migration.db";
inline constexpr std::uintmax_t kMaxManifestBytes = 1024;
inline constexpr std::string_view kDatabaseMustBeRegular =
    "Workspace database must be a regular file";
inline constexpr int kBusyTimeoutMs = 5000;

struct WorkspaceManifest {
    std::uint32_t schema_version = 1;
    std::string workspace_uuid;
};

// --- paths and approval ---

// Canonical absolute path of an existing folder.
Result<fs::path> canonicalize_workspace_directory(const fs::path& path);
// The canonical path, when it is the folder approved for the window. The registry lock is
// held only for the lookup.
Result<fs::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                            std::string_view window_label, const fs::path& path);

// --- identity ---

// The UUID rule: 36 characters, lower-case hexadecimal, hyphens at 8, 13, 18, 23, version 4
// and the RFC 4122 variant.
bool is_valid_workspace_uuid(std::string_view text);
Result<std::string> new_workspace_uuid();
// The identity file's exact written form.
std::string workspace_manifest_text(const WorkspaceManifest& manifest);
// Parses and checks the content of an identity file (the first texts of reading).
Result<WorkspaceManifest> parse_workspace_manifest(std::string_view text);

Result<std::optional<WorkspaceManifest>> read_workspace_manifest(const fs::path& folder);
Result<WorkspaceManifest> require_workspace_manifest(const fs::path& folder);
// Never replaces an identity: the same UUID already on disk is success without writing,
// another one is a conflict, also when another process writes one meanwhile.
Status write_workspace_manifest(const fs::path& folder, std::string_view uuid);

// --- keys ---

// 64 lower-case hexadecimal characters of 32 random bytes.
Result<std::string> new_workspace_key();
// 64 characters, each an ASCII digit or a letter a-f/A-F.
bool is_valid_stored_key(std::string_view text);
std::string workspace_key_account(std::string_view uuid);
// The account of the earlier keying scheme: "workspace-db-" and the first 32 hexadecimal
// digits of SHA-256 over the canonical folder path's text.
std::string legacy_workspace_key_account(const fs::path& canonical_folder);

Result<std::optional<std::string>> read_protected_key(ProtectedKeyStore& store,
                                                      std::string_view account);
Status store_protected_key(ProtectedKeyStore& store, std::string_view account,
                           std::string_view key);

Result<std::optional<std::string>> load_workspace_key(ProtectedKeyStore& store,
                                                      const fs::path& folder);
Result<std::string> ensure_workspace_key(ProtectedKeyStore& store, const fs::path& folder);
// The opener's road to the key of a folder's database, including the adoption of a key of
// the earlier keying scheme. Runs only under the folder's opening lock (db/opener.h).
Result<std::string> resolve_workspace_key(ProtectedKeyStore& store,
                                          const fs::path& canonical_folder);

// --- database files ---

// Whether the file begins with the plaintext SQLite header. Missing or short files are not
// plaintext; anything at the name that is not a regular file (a link included) is refused.
// The header is read through a short-lived SQLite connection, never a descriptor of ours.
Result<bool> inspect_database_header(const fs::path& database);
// The same for the file an open connection holds, read through that connection.
Result<bool> connection_file_is_plaintext(Database& db);
// The database and each of its companions (-wal, -shm, -journal) must be absent or a
// regular file: "Workspace database must be a regular file" otherwise.
Status check_workspace_database_files(const fs::path& database);
// Keys an open connection with the raw key and checks that SQLCipher answers. Keying does
// not prove the key: the first read of the schema does.
Status apply_workspace_key(Database& db, std::string_view key_text);

// Opens an existing file (never creates one), keys it, reads the schema and requires
// "PRAGMA integrity_check" to answer "ok". A failure is ErrorCode::NotADatabase only when
// SQLite answered SQLITE_NOTADB to the first read (the key cannot decrypt the file) and
// ErrorCode::Busy when another connection held the file locked past the busy timeout
// (nothing is known about the key or the file); every other failure is Failed.
Status verify_encrypted_database(const fs::path& database, std::string_view key_text);

// Opens an existing database file with the workspace connection flags less "create" (a
// missing file is an error, never an empty new database) and sets the busy timeout before
// anything reads it. The error is SQLite's own message, or "<name> is not a regular file"
// for a FIFO, device or folder, which SQLite would wait on for ever.
Result<Database> open_existing_database(const fs::path& database);
// The primary SQLite result code of the connection's last failure.
int primary_error_code(const Database& db);

bool file_exists(const fs::path& path);

}  // namespace pelmiran
