#pragma once
// Checks of an encrypted database file: the plaintext header, the file and its companions
// being regular files, keying a connection with a raw key, and verifying that a key opens a
// file whole.
#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kDatabaseMustBeRegular =
    "Workspace database must be a regular file";
inline constexpr int kBusyTimeoutMs = 5000;

// 64 characters, each an ASCII digit or a letter a-f/A-F.
bool is_valid_stored_key(std::string_view text);

// Whether the file begins with the plaintext SQLite header. Missing or short files are not
// plaintext; anything at the name that is not a regular file (a link included) is refused.
// The header is read through a short-lived SQLite connection, never a descriptor of ours.
Result<bool> inspect_database_header(const std::filesystem::path& database);
// The same for the file an open connection holds, read through that connection.
Result<bool> connection_file_is_plaintext(Database& db);
// The database and each of its companions (-wal, -shm, -journal) must be absent or a
// regular file: "Workspace database must be a regular file" otherwise.
Status check_workspace_database_files(const std::filesystem::path& database);
// Keys an open connection with the raw key and checks that SQLCipher answers. Keying does
// not prove the key: the first read of the schema does.
Status apply_workspace_key(Database& db, std::string_view key_text);

// Opens an existing file (never creates one), keys it, reads the schema and requires
// "PRAGMA integrity_check" to answer "ok". A failure is ErrorCode::NotADatabase only when
// SQLite answered SQLITE_NOTADB to the first read (the key cannot decrypt the file) and
// ErrorCode::Busy when another connection held the file locked past the busy timeout
// (nothing is known about the key or the file); every other failure is Failed.
Status verify_encrypted_database(const std::filesystem::path& database, std::string_view key_text);

// Opens an existing database file with the workspace connection flags less "create" (a
// missing file is an error, never an empty new database) and sets the busy timeout before
// anything reads it. The error is SQLite's own message, or "<name> is not a regular file"
// for a FIFO, device or folder, which SQLite would wait on for ever.
Result<Database> open_existing_database(const std::filesystem::path& database);
// The primary SQLite result code of the connection's last failure.
int primary_error_code(const Database& db);
// What the connection's last failure says about the storage beneath it: ReadOnly for a
// read-only disk or a file that may not be written, StorageFull for a full disk or quota,
// Failed for anything else.
ErrorCode storage_failure_code(const Database& db);
// The same for an errno of a file operation of our own.
ErrorCode storage_failure_code(int os_errno);
// Whether SQLite refused a read of an opened, keyed database as damaged: a malformed page,
// or (past the first page, which proved the key) a page that does not decrypt.
bool read_failed_as_damaged(const Database& db);

bool file_exists(const std::filesystem::path& path);

}  // namespace pelmiran
