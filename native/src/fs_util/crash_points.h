#pragma once
// Named steps of the durable file roads at which a test build can stop the process dead.
// A test sets PELMIRAN_CRASH_AT to a step name in a child process; when that child reaches
// the step it kills itself with SIGKILL, leaving files and database exactly as a crash
// would. The test then reopens the workspace and checks that recovery settles everything.
// Builds other than Debug compile the points to nothing and ignore the variable; the names of
// the steps are then not in the program either.
#include <array>
#include <string_view>

namespace pelmiran {

// The step names of every road, each written once here, in the order the road reaches them.
// Code names a step only through these constants, and each road's kill test iterates its list,
// so a step added to a road is killed at by that test.
namespace crash_steps {

// The database backup.
inline constexpr std::string_view kBackupTemporaryCreated = "backup.temporary_created";
inline constexpr std::string_view kBackupCopied = "backup.copied";
inline constexpr std::string_view kBackupVerified = "backup.verified";
inline constexpr std::string_view kBackupSynced = "backup.synced";
inline constexpr std::string_view kBackupRenamed = "backup.renamed";
inline constexpr std::array kBackup{kBackupTemporaryCreated, kBackupCopied, kBackupVerified,
                                    kBackupSynced, kBackupRenamed};

// Scheduling a restore.
inline constexpr std::string_view kScheduleCleared = "schedule.cleared";
inline constexpr std::string_view kSchedulePrepared = "schedule.prepared";
inline constexpr std::string_view kScheduleMarked = "schedule.marked";
inline constexpr std::array kRestoreSchedule{kScheduleCleared, kSchedulePrepared, kScheduleMarked};

// Activating a scheduled restore at the next opening.
inline constexpr std::string_view kRestoreCheckpointed = "restore.checkpointed";
inline constexpr std::string_view kRestoreCompanionsKept = "restore.companions_kept";
inline constexpr std::string_view kRestoreKept = "restore.kept";
inline constexpr std::string_view kRestoreMarkerActivating = "restore.marker_activating";
inline constexpr std::string_view kRestoreActivated = "restore.activated";
inline constexpr std::string_view kRestoreVerified = "restore.verified";
inline constexpr std::array kRestoreActivation{kRestoreCheckpointed, kRestoreCompanionsKept,
                                               kRestoreKept,         kRestoreMarkerActivating,
                                               kRestoreActivated,    kRestoreVerified};

// Converting a plaintext database.
inline constexpr std::string_view kConversionJournalExporting = "conversion.journal_exporting";
inline constexpr std::string_view kConversionExported = "conversion.exported";
inline constexpr std::string_view kConversionJournalEncryptedVerified =
    "conversion.journal_encrypted_verified";
inline constexpr std::string_view kConversionPlaintextPreserved = "conversion.plaintext_preserved";
inline constexpr std::string_view kConversionJournalPlaintextPreserved =
    "conversion.journal_plaintext_preserved";
inline constexpr std::string_view kConversionEncryptedActivated = "conversion.encrypted_activated";
inline constexpr std::string_view kConversionJournalEncryptedActivated =
    "conversion.journal_encrypted_activated";
inline constexpr std::array kConversion{
    kConversionJournalExporting,          kConversionExported,
    kConversionJournalEncryptedVerified,  kConversionPlaintextPreserved,
    kConversionJournalPlaintextPreserved, kConversionEncryptedActivated,
    kConversionJournalEncryptedActivated};

// An opening that finishes or rolls back a cut conversion.
inline constexpr std::string_view kConversionResumedActivation = "conversion.resumed_activation";
inline constexpr std::string_view kConversionRolledBack = "conversion.rolled_back";
inline constexpr std::array kConversionRecovery{kConversionResumedActivation,
                                                kConversionRolledBack};

// A controlled export.
inline constexpr std::string_view kExportBeforeCommit = "export.before_commit";
inline constexpr std::string_view kExportReserved = "export.reserved";
inline constexpr std::string_view kExportTemporaryWritten = "export.temporary_written";
inline constexpr std::string_view kExportTemporarySynced = "export.temporary_synced";
inline constexpr std::string_view kExportRenamed = "export.renamed";
inline constexpr std::string_view kExportFolderSynced = "export.folder_synced";
inline constexpr std::string_view kExportCompleted = "export.completed";
inline constexpr std::array kExport{
    kExportBeforeCommit, kExportReserved,     kExportTemporaryWritten, kExportTemporarySynced,
    kExportRenamed,      kExportFolderSynced, kExportCompleted};

// A later export settling one that was cut.
inline constexpr std::string_view kExportRecoveryTemporaryRemoved =
    "export.recovery.temporary_removed";
inline constexpr std::string_view kExportRecoveryReleased = "export.recovery.released";
inline constexpr std::array kExportRecovery{kExportRecoveryTemporaryRemoved,
                                            kExportRecoveryReleased};

// A document taken into custody.
inline constexpr std::string_view kImportStaged = "import.staged";
inline constexpr std::string_view kImportActivated = "import.activated";
inline constexpr std::string_view kImportCustody = "import.custody";
inline constexpr std::array kImport{kImportStaged, kImportActivated, kImportCustody};

// Tombstoning a document version.
inline constexpr std::string_view kTombstoneIntent = "tombstone.intent";
inline constexpr std::string_view kTombstoneTrashed = "tombstone.trashed";
inline constexpr std::string_view kTombstoneCustody = "tombstone.custody";
inline constexpr std::array kTombstone{kTombstoneIntent, kTombstoneTrashed, kTombstoneCustody};
// Creating a run outbox row.
inline constexpr std::string_view kOutboxCreateRowInserted = "outbox.create.row_inserted";
inline constexpr std::string_view kOutboxCreateCommitted = "outbox.create.committed";
inline constexpr std::array kOutboxCreate{kOutboxCreateRowInserted, kOutboxCreateCommitted};

// Updating a run outbox row.
inline constexpr std::string_view kOutboxUpdateEventAppended = "outbox.update.event_appended";
inline constexpr std::array kOutboxUpdate{kOutboxUpdateEventAppended};

// Moving a run outbox row to another state.
inline constexpr std::string_view kOutboxTransitionRowUpdated = "outbox.transition.row_updated";
inline constexpr std::string_view kOutboxTransitionEventAppended =
    "outbox.transition.event_appended";
inline constexpr std::string_view kOutboxTransitionCommitted = "outbox.transition.committed";
inline constexpr std::array kOutboxTransition{
    kOutboxTransitionRowUpdated, kOutboxTransitionEventAppended, kOutboxTransitionCommitted};
}  // namespace crash_steps

// Called only from the core's own sources, which are all compiled with the points or all
// without (cmake/parts/crash_points.cmake). Without them the call is nothing at all, so not even
// the step names reach the program.
#ifdef PELMIRAN_CRASH_POINTS
void crash_point(std::string_view step);
#else
inline void crash_point(std::string_view) {}
#endif

// Whether this build honours PELMIRAN_CRASH_AT (tests of crash recovery skip otherwise).
bool crash_points_enabled();

}  // namespace pelmiran
