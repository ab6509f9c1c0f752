#pragma once
// Direct control of a workspace's database file: opening it, taking a verified encrypted
// backup beside it, and reporting its structural soundness. Every failure is one text that
// the command answers as a plain JSON string.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"
#include "workspace/database_files.h"

namespace pelmiran {

inline constexpr std::string_view kBackupFilePrefix = kWorkspaceBackupPrefix;
inline constexpr std::string_view kDatabaseInitialized = "Database initialized successfully";

using UtcClock = std::function<std::chrono::system_clock::time_point()>;

// "%Y%m%d-%H%M%S-%3f" of a UTC time: milliseconds, three digits, no decimal point.
std::string backup_stamp(std::chrono::system_clock::time_point time);
// RFC 3339 in UTC with "+00:00": no fraction for a whole second, else the shortest of 3, 6 or
// 9 digits that is exact.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Opens (creating, converting, restoring and migrating as the opener decides) the database
// of the folder approved for the window, and nothing else.
Result<std::string> initialize_database(NativeState& state, ProtectedKeyStore& keys,
                                        std::string_view window_label,
                                        std::string_view workspace_path);

// Writes "pelmiran-matter-backup-<stamp>.db" into the workspace folder: a byte copy of the
// database file after a complete checkpoint, read through the connection's own descriptor,
// written under a private temporary name, proven to open with the workspace key, synchronised
// and only then moved to its name (never over an existing file), with the folder synchronised
// after. Temporaries of killed backups are swept first. Any failure removes what this call
// wrote. Answers {backupPath, bytesWritten, createdAt, sourcePath}.
Result<Json> backup_workspace_database(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path, const UtcClock& clock);

// The complete checkpoint a backup starts with, tried again a few times with a short,
// growing pause while another connection keeps frames in the log. `between_attempts`, when
// given, runs in place of each pause with the number of the attempt that follows.
Status checkpoint_for_backup(Database& db, const std::function<void(int)>& between_attempts = {});

Result<Json> create_database_backup(NativeState& state, ProtectedKeyStore& keys,
                                    std::string_view window_label, std::string_view workspace_path);

// The quick check, the foreign-key violations and the migration and table counts of an open
// database. A damaged database is a report with "healthy" false, not a failure.
Result<Json> database_integrity_report(Database& db);
Result<Json> check_database_integrity(NativeState& state, ProtectedKeyStore& keys,
                                      std::string_view window_label,
                                      std::string_view workspace_path);

}  // namespace pelmiran
