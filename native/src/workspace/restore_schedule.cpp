/*
 * Turns a chosen backup into a database that a later opening can swap in. The scheduling function
 * checks the backup file, unlocks the recovery key with the passphrase, loads the workspace's
 * current key, has the backup re-encrypted from the first key to the second, and then writes the
 * marker. Nothing is handed on in memory: the prepared copy and the marker are the whole result.
 * Both keys are wiped as soon as the copying has ended, whether it succeeded or not.
 */
#include "workspace/restore_schedule.h"
#include "recovery_required.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/encrypted_file.h"
#include "db/migrations/migrations.h"
#include "db/schema_probes.h"
#include "fs_util/crash_points.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "secure_storage/recovery_file.h"
#include "workspace/database_files.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/restore_activation.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

// A workspace database carries the migration ledger, or (from the earlier product
// generation) one of the tables the migrations replace.
Result<bool> looks_like_workspace(Database& db) {
    // A failed probe and a positive answer leave by the same return, so a read error reaches the
    // caller as an error and is not taken for a missing table.
    auto ledger = table_exists(db, "schema_migrations");
    if (!ledger.ok() || ledger.value()) return ledger;
    for (std::string_view name : legacy_table_names()) {
        auto found = table_exists(db, name);
        if (!found.ok() || found.value()) return found;
    }
    return false;
}

}  // namespace

// stat follows links, so a link to a backup is judged by the file it points to.
Status check_restore_backup(const fs::path& folder, const fs::path& backup) {
    struct stat st {};
    if (::stat(backup.c_str(), &st) != 0) {
        // A path that is not there is not a regular file; any other failure is the system's.
        if (errno == ENOENT || errno == ENOTDIR) return Err(std::string(kRestoreBackupInvalid));
        return Err(os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) return Err(std::string(kRestoreBackupInvalid));
    // The limit itself is allowed: 21474836480 bytes pass and one byte more is refused. An empty
    // file is refused here because SQLite would open it as a valid database without tables.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxRestoreBackupBytes || st.st_size == 0)
        return Err(std::string(kRestoreBackupInvalid));
    // Compared by identity, so a link or a second name of the same file is caught too.
    const fs::path database = folder / kWorkspaceDatabaseName;
    const fs::path own[] = {database, database.native() + "-wal", database.native() + "-shm",
                            folder / kPreparedRestoreName, folder / kRestoreMarkerName};
    // Device and inode together identify a file whatever name was chosen for it. A workspace file
    // that does not exist fails its stat and is skipped.
    for (const fs::path& p : own) {
        struct stat other {};
        if (::stat(p.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
            other.st_ino == st.st_ino)
            return Err(
                "Selected backup must be a separate copy, not a file the workspace is using");
    }
    return Ok();
}

// Reads the backup through one keyed connection and writes the copy under the other key. The
// backup's connection is closed before the copy is verified.
Status prepare_restore_database(const fs::path& backup, std::string_view recovery_key,
                                const fs::path& prepared, std::string_view current_key) {
    if (file_exists(prepared)) {
        std::error_code ec;
        fs::remove(prepared, ec);
        if (ec) return Err("Unable to clear previous restore preparation: " + ec.message());
        // A left-over journal of an earlier, interrupted preparation must not meet the new copy.
        fs::remove(prepared.native() + "-journal", ec);
    }
    crash_point(crash_steps::kScheduleCleared);
    {
        // Never created: a backup that vanished meanwhile is an error, not an empty database.
        auto opened = open_existing_database(backup);
        if (!opened.ok()) return Err("Unable to open backup: " + opened.error());
        Database db = std::move(opened.value());
        if (auto r = apply_workspace_key(db, recovery_key); !r.ok()) return r;
        // Keying alone does not test the key: SQLCipher reports a wrong one at the first read,
        // which this query forces.
        if (!db.query_int64("SELECT COUNT(*) FROM sqlite_master").ok())
            return Err("Recovery key cannot decrypt the selected backup");
        auto workspace = looks_like_workspace(db);
        if (!workspace.ok()) return Err("Recovery key cannot decrypt the selected backup");
        if (!workspace.value()) return Err("Selected backup is not a Pelmiran workspace database");
        if (auto r = export_encrypted_copy(db, prepared, current_key); !r.ok())
            return Err("Unable to prepare encrypted restore: " + r.error());
    }
    crash_point(crash_steps::kSchedulePrepared);
    // Reopens the copy with the current key and runs the integrity check, so a bad copy is found
    // while the current database is still in use.
    return verify_encrypted_database(prepared, current_key);
}

Status schedule_restore_in_folder(ProtectedKeyStore& keys, const fs::path& folder,
                                  const fs::path& backup, const fs::path& recovery_file,
                                  std::string_view passphrase) {
    // The backup is checked first, so an unusable file is refused before the recovery file is read
    // or the passphrase used.
    if (auto r = check_restore_backup(folder, backup); !r.ok()) return r;
    PELMIRAN_TRY_ASSIGN(auto envelope, read_recovery_envelope(recovery_file));
    PELMIRAN_TRY_ASSIGN(auto recovery_key, decrypt_recovery_key(envelope, passphrase));
    // A reference, not a copy, so wiping through this name clears the decrypted key itself.
    std::string& recovery_text = recovery_key;
    auto current = load_workspace_key(keys, folder);
    if (!current.ok()) {
        wipe_secret(recovery_text);
        return current.take_error();
    }
    // Empty when the folder has no identity or the store has no entry for it. No key is created
    // here; the request ends in a recovery instead.
    if (!current.value()) {
        wipe_secret(recovery_text);
        return Error::recovery_required(kRecoveryCurrentKeyUnavailable);
    }
    std::string& current_text = *current.value();
    // The status is held back rather than returned at once, so both wipes below run on success and
    // on failure.
    Status prepared = prepare_restore_database(backup, recovery_text, folder / kPreparedRestoreName,
                                               current_text);
    wipe_secret(recovery_text);
    wipe_secret(current_text);
    if (!prepared.ok()) return prepared;

    const fs::path marker = folder / kRestoreMarkerName;
    // Never through a link, never waiting on a FIFO, never writing into a device.
    FileDescriptor fd(::open(marker.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             kOwnerOnlyFileMode));
    if (!fd.valid()) {
        // O_NOFOLLOW turns a link into ELOOP, and a non-blocking write-only open of a FIFO without
        // a reader gives ENXIO.
        if (errno == ELOOP || errno == ENXIO)
            return Err("Unable to schedule database restore: Restore marker is not a regular file");
        return Err("Unable to schedule database restore: " + os_error(errno));
    }
    // A FIFO that has a reader, or a device, can still open, so the kind is checked too. It is
    // taken from the descriptor, so the file examined is the one written to.
    struct stat marker_stat {};
    if (::fstat(fd.get(), &marker_stat) != 0)
        return Err("Unable to schedule database restore: " + os_error(errno));
    if (!S_ISREG(marker_stat.st_mode))
        return Err("Unable to schedule database restore: Restore marker is not a regular file");
    int err = write_all(fd.get(), kRestoreMarkerScheduled);
    if (!err) err = full_sync(fd.get());
    // The descriptor is closed in every case, but the first error wins: if the write gave ENOSPC
    // and the close gives 0, ENOSPC is reported.
    if (int c = fd.close(); !err) err = c;
    if (err) return Err("Unable to schedule database restore: " + os_error(err));
    (void)sync_directory(folder);
    crash_point(crash_steps::kScheduleMarked);
    return Ok();
}

}  // namespace pelmiran
