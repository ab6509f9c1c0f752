#pragma once
// The workspace's encrypted-backup schedule and the fixed table of what the document store can
// turn into text. There is no timer on the native side: the page runs a due backup when it
// opens a workspace, and reads and sets the schedule from its settings.
#include <functional>
#include <string_view>

#include "command_interface.h"
#include "db/sqlite.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kGetBackupScheduleCommand = "get_backup_schedule";
inline constexpr std::string_view kSetBackupScheduleCommand = "set_backup_schedule";
inline constexpr std::string_view kRunDueBackupCommand = "run_due_backup";
inline constexpr std::string_view kGetOcrCapabilitiesCommand = "get_ocr_capabilities";

inline constexpr std::string_view kBackupIntervalRangeText =
    "Backup interval must be between 1 and 8760 hours";

// Row 1 of backup_schedule as {due, enabled, intervalHours, lastCompletedAt, lastError,
// lastStartedAt, lastStatus, nextDueAt}; `due` is judged by the database at the read.
Result<Json> read_backup_schedule(Database& db);

// The database backup a due run makes: the workspace backup of the native services, or a
// stand-in with a fixed clock in tests.
using WorkspaceBackup = std::function<Result<Json>()>;

// The due test, the backup and the recording of its outcome, in three separate periods of the
// connection's lock (the backup locks by itself). Answers {ran:false,status:"not_due"} or
// {backup, ran:true, status:"completed"}; a failed backup is recorded and then answered as its
// own text.
Result<Json> run_due_backup(NativeState& state, ProtectedKeyStore& keys,
                            std::string_view window_label, std::string_view workspace_path,
                            const WorkspaceBackup& backup);

// The three fixed rows {input, state, provider, outcome}: text PDFs through the PDF extractor;
// scanned PDFs and images unavailable (no OCR engine runs in this product; they go to review).
OrderedJson ocr_capabilities();

// Argument `workspacePath`: BackupSchedule.
CommandAnswer serve_get_backup_schedule(CommandContext& ctx);
// Argument `input` (BackupScheduleInput): BackupSchedule as read after the change. The interval
// is checked before the workspace is opened.
CommandAnswer serve_set_backup_schedule(CommandContext& ctx);
// Argument `workspacePath`: BackupRunResult.
CommandAnswer serve_run_due_backup(CommandContext& ctx);
// No arguments; never fails.
CommandAnswer serve_get_ocr_capabilities(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
