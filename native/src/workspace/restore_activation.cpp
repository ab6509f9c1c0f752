#include "workspace/restore_activation.h"
#include "recovery_required.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "db/encrypted_file.h"
#include "fs_util/crash_points.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "workspace/database_files.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

int rename_file(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Replaces the marker's content in one rename, so it never reads as half of either word. The
// draft name is ours alone: whatever stands there is removed and the draft created anew.
int rewrite_marker(const fs::path& marker, std::string_view word) {
    const fs::path draft = marker.native() + ".tmp";
    (void)::unlink(draft.c_str());
    FileDescriptor fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             kOwnerOnlyFileMode));
    if (!fd.valid()) return errno;
    int err = write_all(fd.get(), word);
    if (!err) err = full_sync(fd.get());
    if (int c = fd.close(); !err) err = c;
    if (!err) err = rename_file(draft, marker);
    if (err) ::unlink(draft.c_str());
    return err;
}

// The marker's word; any content counts as a schedule, so a marker that cannot be one of
// the two words reads as "ready".
Result<std::string> read_marker(const fs::path& marker) {
    auto read = read_small_file(marker, kRestoreMarkerActivating.size(), LinkRule::Refuse);
    if (read.ok()) return std::move(read.bytes);
    if (read.failure->kind == SmallFileFailure::TooLarge)
        return std::string(kRestoreMarkerScheduled);
    return Err(small_file_failure_text(*read.failure, "Restore marker"));
}

// Folds the current database's log into its main file and closes it, so that the file kept
// aside is complete on its own and no log is left under the database's name. A database the
// key cannot open (often the reason for the restore) is kept as it is, logs included.
void checkpoint_and_close(const fs::path& database, std::string_view key_text) {
    auto db = open_existing_database(database);
    if (!db.ok()) return;
    if (!apply_workspace_key(db.value(), key_text).ok()) return;
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace

fs::path kept_database_path(const fs::path& database, long long unix_ms) {
    return with_extension_replaced(database, "pre-restore-" + std::to_string(unix_ms) + ".db");
}

Status activate_scheduled_restore(const fs::path& database, std::string_view key_text,
                                  bool open_elsewhere) {
    const fs::path folder = database.parent_path();
    const fs::path marker = folder / kRestoreMarkerName;
    const fs::path prepared = folder / kPreparedRestoreName;
    if (!file_exists(marker)) return Ok();
    // Only a regular file is a marker: something else at its name is refused as it is,
    // never read (a FIFO would hold the opening) and never renamed over.
    if (auto r = require_absent_or_regular(marker, "Restore marker"); !r.ok()) return r;

    if (!file_exists(prepared)) {
        // The prepared copy already took the database's name when the last activation was
        // cut short: prove it and finish.
        PELMIRAN_TRY_ASSIGN(auto word, read_marker(marker));
        if (word == kRestoreMarkerActivating && file_exists(database) &&
            verify_encrypted_database(database, key_text).ok()) {
            if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
                return Err("Restore succeeded but its marker could not be cleared: " +
                           os_error(errno));
            return Ok();
        }
        return Error::recovery_required(kRecoveryRestoreMissingDatabase);
    }
    if (open_elsewhere)
        return Err(
            "Unable to activate scheduled restore: the workspace database is still open in another "
            "window; close it "
            "there and open the workspace again");
    if (auto r = verify_encrypted_database(prepared, key_text); !r.ok()) return r;

    const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const fs::path kept = kept_database_path(database, now_ms);
    bool kept_made = false;
    if (file_exists(database)) {
        checkpoint_and_close(database, key_text);
        crash_point(crash_steps::kRestoreCheckpointed);
        // Logs first: a log left under the database's name would be replayed onto the
        // restored file.
        if (int err = move_database_companions(database, kept)) {
            (void)move_database_companions(kept, database);
            return Err("Unable to preserve current database before restore: " + os_error(err));
        }
        crash_point(crash_steps::kRestoreCompanionsKept);
        if (int err = rename_file(database, kept)) {
            (void)move_database_companions(kept, database);
            return Err("Unable to preserve current database before restore: " + os_error(err));
        }
        kept_made = true;
        (void)sync_directory(folder);
        crash_point(crash_steps::kRestoreKept);
    }
    auto put_back = [&] {
        if (!kept_made) return;
        (void)move_database_companions(kept, database);
        (void)rename_file(kept, database);
    };

    if (int err = rewrite_marker(marker, kRestoreMarkerActivating)) {
        put_back();
        return Err("Unable to activate scheduled restore: " + os_error(err));
    }
    crash_point(crash_steps::kRestoreMarkerActivating);
    if (int err = rename_file(prepared, database)) {
        put_back();
        return Err("Unable to activate scheduled restore: " + os_error(err));
    }
    (void)sync_directory(folder);
    crash_point(crash_steps::kRestoreActivated);

    if (auto r = verify_encrypted_database(database, key_text); !r.ok()) {
        ::unlink(database.c_str());
        put_back();
        // Back to a plain schedule without its copy: the next opening reports it instead of
        // taking the old database for the restored one.
        (void)rewrite_marker(marker, kRestoreMarkerScheduled);
        return r;
    }
    crash_point(crash_steps::kRestoreVerified);
    if (::unlink(marker.c_str()) != 0)
        return Err("Restore succeeded but its marker could not be cleared: " + os_error(errno));
    (void)sync_directory(folder);
    return Ok();
}

}  // namespace pelmiran
