/*
 * Checks restoring a workspace from a backup in two phases. Scheduling checks the backup and
 * recovery file, then leaves a prepared database and a marker in the workspace folder; the next
 * fresh opening swaps the prepared database in and keeps the old one under a pre-restore name.
 * Notes named by letter show which database is which: the backup holds a and b, and later letters
 * exist only in the old database. Tests kill the process in either phase, hold the folder open
 * from a second window, or offer unsuitable backups.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "db/encrypted_file.h"
#include "secure_storage/recovery_file.h"
#include "support/workspace_fixture.h"
#include "workspace/database_files.h"
#include "workspace/restore_activation.h"
#include "workspace/restore_schedule.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::integrity_of;
using testing::kFixtureKey;
using testing::killed_at;
using testing::Workspace;

const std::string kPassphrase = "restore passphrase 2026";

void insert_note(Database& db, const std::string& text) {
    // Both columns use ?1, so one bind fills key and value alike. The "note:" prefix lets notes_of
    // pass over other settings in the same table.
    auto st = db.prepare("INSERT INTO app_settings (key, value) VALUES (?1, ?1)");
    ASSERT_TRUE(st.ok()) << st.error();
    ASSERT_TRUE(st->bind_text(1, "note:" + text).ok());
    ASSERT_TRUE(st->run().ok());
}

std::string notes_of(Database& db) {
    auto r = db.query_text(
        "SELECT group_concat(key, ',') FROM (SELECT key FROM app_settings WHERE key LIKE 'note:%' "
        "ORDER BY key)");
    return r.ok() ? r.value().value_or("") : r.error();
}

// Any failure, including a failed integrity check, is returned as text in place of the notes, so a
// comparison with the expected list prints the reason. The key must be applied before the first
// read.
std::string notes_in_file(const fs::path& file) {
    auto db = open_existing_database(file);
    if (!db.ok()) return db.error();
    if (auto r = apply_workspace_key(db.value(), kFixtureKey); !r.ok()) return r.error();
    if (std::string check = integrity_of(db.value()); check != "ok") return check;
    return notes_of(db.value());
}

// A workspace with a backup (rows a, b), a recovery-key file for its key, and later rows (c,
// and d committed only to the log by a killed process) in the live database.
struct RestoreSetup {
    // Must stay the first member: members are initialised in declaration order, and the two paths
    // below call ws.scratch().
    Workspace ws;
    fs::path backup = ws.scratch() / "backup.db";
    fs::path recovery = ws.scratch() / "key.pelmiran-recovery";

    RestoreSetup() {
        auto h = ws.open_fresh();
        EXPECT_TRUE(h.ok()) << h.error();
        Database& db = h.value()->db;
        insert_note(db, "a");
        insert_note(db, "b");
        // Exporting between the inserts of b and c is what makes the backup differ from the live
        // database, so a restore can be seen in the notes.
        EXPECT_TRUE(export_encrypted_copy(db, backup, kFixtureKey).ok());
        insert_note(db, "c");
        auto env = seal_recovery_key(kFixtureKey, kPassphrase);
        EXPECT_TRUE(write_new_recovery_file(recovery, recovery_envelope_text(env.value())).ok());
    }
    void add_row_in_log() {
        // Returning the connection keeps it from closing normally, which would move row d into the
        // database file and remove the log.
        testing::commit_in_log_and_die([&] {
            auto db = open_existing_database(ws.database()).value();
            (void)apply_workspace_key(db, kFixtureKey);
            (void)db.exec("INSERT INTO app_settings (key, value) VALUES ('note:d', 'd')");
            return db;
        });
        EXPECT_TRUE(fs::exists(ws.database().native() + "-wal"));
    }
    Status schedule() {
        return schedule_restore_in_folder(ws.keys(), ws.folder(), backup, recovery, kPassphrase);
    }

    // Requiring the extension to be exactly ".db" leaves out companion files, as "x.db-wal" has
    // the extension ".db-wal".
    std::vector<fs::path> kept() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(ws.folder()))
            if (e.path().filename().string().starts_with("veyrun_matter.pre-restore-") &&
                e.path().extension() == ".db")
                out.push_back(e.path());
        return out;
    }

    // The opening after the restore: the backup's rows, one kept database with every old row.
    void expect_restored(const std::string& old_notes) {
        auto h = ws.open_fresh();
        ASSERT_TRUE(h.ok()) << h.error();
        EXPECT_EQ(notes_of(h.value()->db), "note:a,note:b");
        EXPECT_EQ(integrity_of(h.value()->db), "ok");
        EXPECT_FALSE(fs::exists(ws.folder() / kRestoreMarkerName));
        EXPECT_FALSE(fs::exists(ws.folder() / kPreparedRestoreName));
        auto kept_files = kept();
        // ASSERT, because the next line reads element 0. Two files would mean the old database was
        // set aside twice.
        ASSERT_EQ(kept_files.size(), 1u);
        // Opening the kept file must also bring back rows that were only in the old log, so that
        // log has to stay usable with it.
        EXPECT_EQ(notes_in_file(kept_files[0]), old_notes);
    }
};

TEST(DatabaseRestore, ScheduledRestoreActivatesOnTheNextOpeningAndKeepsTheOldDatabase) {
    RestoreSetup s;
    ConnectionCache running;
    auto live = s.ws.open_in(running);
    ASSERT_TRUE(live.ok());
    ASSERT_TRUE(s.schedule().ok());
    EXPECT_EQ(fs::file_size(s.ws.folder() / kRestoreMarkerName), 5u);
    // Until the workspace is opened afresh it keeps working on the old database.
    insert_note(live.value()->db, "e");
    EXPECT_EQ(notes_of(live.value()->db), "note:a,note:b,note:c,note:e");
    // Both the handle and the cache hold the connection; each must let go before the fresh
    // opening, since activation waits for open connections.
    live = Err("closed");
    running.connections.clear();
    s.expect_restored("note:a,note:b,note:c,note:e");
}

TEST(DatabaseRestore, OldLogIsNeverReplayedOntoTheRestoredFile) {
    RestoreSetup s;
    // Row d is in the old log only. Were that log left beside the restored file under its old
    // name, SQLite could apply its pages to the wrong database; d must turn up in the kept file
    // and not in the restored one.
    s.add_row_in_log();
    ASSERT_TRUE(s.schedule().ok());
    s.expect_restored("note:a,note:b,note:c,note:d");
}

TEST(DatabaseRestore, ActivationWaitsWhileAnotherWindowHoldsTheDatabase) {
    RestoreSetup s;
    ASSERT_TRUE(s.schedule().ok());
    // Approves the same folder under a second name, so one cache can be asked for it by two
    // windows.
    s.ws.registry().approved["second"] = s.ws.folder().string();
    ConnectionCache cache;
    // The first opening of the process finds no other connection and activates.
    auto other = open_workspace_connection(cache, s.ws.registry(), s.ws.keys(), "second",
                                           s.ws.folder().string());
    ASSERT_TRUE(other.ok()) << other.error();
    // A second schedule must wait while that window's connection is open on the folder.
    ASSERT_TRUE(s.schedule().ok());
    auto mine = s.ws.open_in(cache, "main");
    ASSERT_FALSE(mine.ok());
    EXPECT_TRUE(mine.error().starts_with("Unable to activate scheduled restore: ")) << mine.error();
    // The refused opening leaves the prepared file in place, so the schedule is still there once
    // the other window closes.
    EXPECT_TRUE(fs::exists(s.ws.folder() / kPreparedRestoreName));
    EXPECT_EQ(s.kept().size(), 1u);  // only the first activation's
}

TEST(DatabaseRestore, KilledAtEveryActivationStepTheNextOpeningFinishes) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    for (std::string_view point : crash_steps::kRestoreActivation) {
        SCOPED_TRACE(point);
        RestoreSetup s;
        s.add_row_in_log();
        ASSERT_TRUE(s.schedule().ok());
        ASSERT_TRUE(killed_at(point, [&] { (void)s.ws.open_fresh(); }));
        s.expect_restored("note:a,note:b,note:c,note:d");
    }
}

TEST(DatabaseRestore, KilledWhileSchedulingLeavesNoSchedule) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    for (std::string_view point : crash_steps::kRestoreSchedule) {
        SCOPED_TRACE(point);
        RestoreSetup s;
        ASSERT_TRUE(killed_at(point, [&] { (void)s.schedule(); }));
        // Once the marker is written the schedule stands and the next opening restores.
        if (point == crash_steps::kScheduleMarked) {
            s.expect_restored("note:a,note:b,note:c");
            continue;
        }
        EXPECT_FALSE(fs::exists(s.ws.folder() / kRestoreMarkerName));
        auto h = s.ws.open_fresh();
        ASSERT_TRUE(h.ok()) << h.error();
        EXPECT_EQ(notes_of(h.value()->db), "note:a,note:b,note:c");
        // The next schedule clears the left-over preparation and succeeds.
        ASSERT_TRUE(s.schedule().ok());
    }
}

TEST(DatabaseRestore, BrokenSchedulesBlockTheOpeningWithTheRecoveryText) {
    RestoreSetup s;
    ASSERT_TRUE(s.schedule().ok());
    fs::remove(s.ws.folder() / kPreparedRestoreName);
    // The second round shows that a refusal does not clear the marker, which would let the next
    // opening carry on with the old database unnoticed.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.ws.open_fresh().error(), kRecoveryRestoreMissingDatabase);

    // An empty marker counts as a schedule as well.
    fs::remove(s.ws.folder() / kRestoreMarkerName);
    // With the marker gone the workspace opens again, so the block hangs on the marker and the old
    // database was not harmed.
    ASSERT_TRUE(s.ws.open_fresh().ok());
    { std::ofstream(s.ws.folder() / kRestoreMarkerName); }
    EXPECT_EQ(s.ws.open_fresh().error(), kRecoveryRestoreMissingDatabase);
}

TEST(DatabaseRestore, SchedulingRefusals) {
    RestoreSetup s;
    const fs::path folder = s.ws.folder();
    const fs::path db = s.ws.database();
    // Varies the backup alone, so each refusal below comes from the file chosen and not from the
    // key or passphrase.
    auto schedule_from = [&](const fs::path& backup) {
        return schedule_restore_in_folder(s.ws.keys(), folder, backup, s.recovery, kPassphrase);
    };

    // Another key's backup.
    const fs::path foreign = s.ws.scratch() / "foreign.db";
    {
        auto h = s.ws.open_fresh();
        ASSERT_TRUE(h.ok());
        ASSERT_TRUE(export_encrypted_copy(h.value()->db, foreign, std::string(64, 'b')).ok());
    }
    EXPECT_EQ(schedule_from(foreign).error(), "Recovery key cannot decrypt the selected backup");

    // An encrypted database that is not a workspace.
    const fs::path stranger = s.ws.scratch() / "stranger.db";
    {
        auto other = Database::open(stranger.string()).value();
        // Uses the right key so that decryption succeeds and the refusal comes from the tables
        // inside.
        ASSERT_TRUE(apply_workspace_key(other, kFixtureKey).ok());
        ASSERT_TRUE(other.exec("CREATE TABLE holiday_photos (id INTEGER);").ok());
    }
    EXPECT_EQ(schedule_from(stranger).error(),
              "Selected backup is not a Pelmiran workspace database");

    { std::ofstream(s.ws.scratch() / "empty.db"); }
    EXPECT_EQ(schedule_from(s.ws.scratch() / "empty.db").error(), kRestoreBackupInvalid);
    EXPECT_EQ(schedule_from(s.ws.scratch()).error(), kRestoreBackupInvalid);
    EXPECT_EQ(schedule_from(s.ws.scratch() / "missing.db").error(), kRestoreBackupInvalid);

    // The workspace's own files, by any name.
    fs::create_hard_link(db, s.ws.scratch() / "second-name.db");
    fs::create_symlink(db, s.ws.scratch() / "link.db");
    {
        // The handle stays open and a row is written so that the "-wal" file really exists when it
        // is offered as a backup.
        auto h = s.ws.open_fresh();
        ASSERT_TRUE(h.ok());
        insert_note(h.value()->db, "x");
        for (const fs::path& own : {db, fs::path(db.native() + "-wal"),
                                    s.ws.scratch() / "second-name.db", s.ws.scratch() / "link.db"})
            EXPECT_EQ(schedule_from(own).error(),
                      "Selected backup must be a separate copy, not a file the workspace is using")
                << own;
    }
    ASSERT_TRUE(s.schedule().ok());
    EXPECT_EQ(schedule_from(folder / kPreparedRestoreName).error(),
              "Selected backup must be a separate copy, not a file the workspace is using");
    // Clears the schedule made above, or the last check for a missing marker would fail because of
    // it.
    fs::remove(folder / kRestoreMarkerName);
    fs::remove(folder / kPreparedRestoreName);

    // Recovery-key failures pass through, and no key means recovery.
    EXPECT_EQ(
        schedule_restore_in_folder(s.ws.keys(), folder, s.backup, s.recovery, "wrong passphrase!")
            .error(),
        "Recovery passphrase is incorrect or the file was modified");
    // Comes last because the checks above need the key. The recovery file still opens, but
    // scheduling also requires the workspace's current key.
    s.ws.keys().erase(workspace_key_account(s.ws.uuid()));
    EXPECT_EQ(s.schedule().error(), "RECOVERY_REQUIRED: The current workspace key is unavailable");
    EXPECT_FALSE(fs::exists(folder / kRestoreMarkerName));
}

TEST(DatabaseRestore, SizeLimitIsTwentyGibibytesInclusive) {
    Workspace ws;
    const fs::path big = ws.scratch() / "sparse.db";
    { std::ofstream(big) << "x"; }
    // Growing the file by resizing writes no data, so on file systems with sparse files the huge
    // size takes almost no disk space.
    fs::resize_file(big, kMaxRestoreBackupBytes + 1);
    EXPECT_EQ(check_restore_backup(ws.folder(), big).error(), kRestoreBackupInvalid);
    fs::resize_file(big, kMaxRestoreBackupBytes);
    // The file is one letter followed by zeros and still passes, so this check does not look at
    // whether the content is a database.
    EXPECT_TRUE(check_restore_backup(ws.folder(), big).ok());
}

}  // namespace
}  // namespace pelmiran
