#pragma once
// File-level helpers shared by the plaintext conversion and the restore: names formed from
// the database path, companion files, and the encrypted export into a new file.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "result.h"

namespace pelmiran {

// The encrypted backups written beside the database: "<prefix><UTC stamp>.db".
inline constexpr std::string_view kWorkspaceBackupPrefix = "pelmiran-matter-backup-";

struct WorkspaceBackup {
    std::string name;  // the file name
    std::filesystem::path path;
    std::time_t created = 0;  // from the name's UTC stamp, else the file's modification time
    std::uintmax_t size_bytes = 0;
};

// The backups in the folder, newest first: regular, non-empty files named like a backup
// (links, folders and the hidden temporaries of a backup being written are left out). A
// folder that cannot be read has none.
std::vector<WorkspaceBackup> list_workspace_backups(const std::filesystem::path& folder);

// A moment as a lawyer in India reads it, in the local time zone: "07 Dec 2026, 14:05" (the
// page writes its dates the same way).
std::string local_date_time_text(std::time_t when);

// `database` with its extension replaced: ("…/veyrun_matter.db", "restore-ready.db") gives
// "…/veyrun_matter.restore-ready.db".
std::filesystem::path with_extension_replaced(const std::filesystem::path& database,
                                              std::string_view extension);

// Moves the write-ahead log and shared-memory files of `from` (when present) to the names
// beside `to`, so a log can never be replayed onto a different file that later takes the
// name `from`. Answers the errno of the first failed rename, 0 on success.
int move_database_companions(const std::filesystem::path& from, const std::filesystem::path& to);
bool has_database_companions(const std::filesystem::path& database);

// Copies schema, data and user_version of the open connection's main database into the new
// file `target`, encrypted with the raw key `key_text`. The path and the key reach SQL only as
// bound parameters (the path as its own bytes, so no name is ever re-spelled). Answers the
// database's message on failure.
Status export_encrypted_copy(Database& source, const std::filesystem::path& target,
                             std::string_view key_text);

}  // namespace pelmiran
