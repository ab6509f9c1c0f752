#pragma once
// Every text of a failure that needs the user to act (import a recovery-key file, restore a
// backup, move a leftover file). The front end recognises them by their "RECOVERY_REQUIRED:"
// start; native code never does: it raises them with Error::recovery_required(<constant>) and
// asks the code (ErrorCode::RecoveryRequired), or, for a database that is itself empty or
// damaged, with ErrorCode::DatabaseDamaged. Each text stands here once.
#include <string_view>

namespace pelmiran {

inline constexpr std::string_view kRecoveryKeyCannotDecrypt =
    "RECOVERY_REQUIRED: The workspace key cannot decrypt this database";
inline constexpr std::string_view kRecoveryNoWorkspaceKey =
    "RECOVERY_REQUIRED: No workspace encryption key is available";
inline constexpr std::string_view kRecoveryKeyUnavailable =
    "RECOVERY_REQUIRED: The workspace is encrypted but its OS-protected key is unavailable";
inline constexpr std::string_view kRecoveryNoLegacyKey =
    "RECOVERY_REQUIRED: The encrypted workspace has no recoverable legacy key";
inline constexpr std::string_view kRecoveryLegacyKeyWrong =
    "RECOVERY_REQUIRED: The legacy workspace key cannot decrypt this database";
inline constexpr std::string_view kRecoveryPlaintextCopyExists =
    "RECOVERY_REQUIRED: A previous plaintext migration backup already exists";
inline constexpr std::string_view kRecoveryCurrentKeyUnavailable =
    "RECOVERY_REQUIRED: The current workspace key is unavailable";
inline constexpr std::string_view kRecoveryRestoreMissingDatabase =
    "RECOVERY_REQUIRED: A scheduled restore is missing its verified database";

// An empty file, or one that is no database, stands where the workspace database should be.
// It is never replaced by a new, empty workspace: the lawyer restores or moves it aside.
inline constexpr std::string_view kRecoveryDatabaseEmptyOrDamaged =
    "RECOVERY_REQUIRED: The workspace database is empty or damaged. Restore it from a backup "
    "(the newest is {}, {}) or move it aside to start afresh.";
inline constexpr std::string_view kRecoveryDatabaseEmptyNoBackup =
    "RECOVERY_REQUIRED: The workspace database is empty or damaged, and there is no backup of "
    "it in the workspace folder. Restore a backup kept elsewhere or move the file aside to start "
    "afresh.";
// SQLite's own report of the damage goes to the log only.
inline constexpr std::string_view kRecoveryDatabaseDamaged =
    "RECOVERY_REQUIRED: The workspace database is damaged (integrity check failed). Restore it "
    "from a backup.";

}  // namespace pelmiran
