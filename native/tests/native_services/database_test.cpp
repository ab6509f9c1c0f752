// Opening, backing up and checking a workspace database.
#include "native_services/database.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <thread>

#include "db/encrypted_file.h"
#include "db/migrations/migrations.h"
#include "fs_util/crash_points.h"
#include "native_services/service_workspace.h"
#include "support/runner_session.h"
#include "support/workspace_fixture.h"
#include "workspace/approval.h"
#include "workspace/identity.h"
#include "workspace/keys.h"

namespace pelmiran {
namespace {

using testing::read_whole_file;
using testing::ServiceWorkspace;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Needs a clock with nanosecond ticks for the finest case below: duration_cast drops whatever the
// clock's own unit cannot hold.
system_clock::time_point at_ns(std::int64_t seconds, std::int64_t ns) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(ns)));
}

TEST(BackupClock, StampAndCreatedAtForms) {
    // 2026-12-15 21:40:05 UTC.
    const std::int64_t s = 1797370805;
    EXPECT_EQ(backup_stamp(at_ns(s, 7'000'000)), "20261215-214005-007");
    // Milliseconds are cut, not rounded: 999'999'999 ns stays 999 instead of carrying into the
    // next second.
    EXPECT_EQ(backup_stamp(at_ns(s, 999'999'999)), "20261215-214005-999");
    // The fraction takes no, three, six or nine digits, the fewest that lose nothing: 120'500'000
    // ns is a whole number of microseconds and prints as .120500, while one more nanosecond needs
    // all nine.
    struct Case {
        std::int64_t ns;
        const char* text;
    } cases[] = {
        {0, "2026-12-15T21:40:05+00:00"},
        {120'000'000, "2026-12-15T21:40:05.120+00:00"},
        {120'500'000, "2026-12-15T21:40:05.120500+00:00"},
        {120'500'001, "2026-12-15T21:40:05.120500001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(at_ns(s, c.ns)), c.text);
}

TEST(InitializeDatabase, OpensOnceAndRefusesAnUnapprovedFolder) {
    ServiceWorkspace ws;
    // The second pass must find the open connection and reuse it: the reply is the same and the
    // count below stays at one.
    for (int i = 0; i < 2; ++i) {
        auto r = initialize_database(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "Database initialized successfully");
    }
    EXPECT_EQ(ws.state->connections.connections.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ws.path) / "veyrun_matter.db"));

    testing::TempDir other;
    auto refused = initialize_database(*ws.state, ws.keys, "main", other.path().string());
    ASSERT_FALSE(refused.ok());
    auto approval = require_approved_workspace(*ws.state->authorizations, "main", other.path());
    ASSERT_FALSE(approval.ok());
    EXPECT_EQ(refused.error(), approval.error());
    EXPECT_FALSE(std::filesystem::exists(other.path() / "veyrun_matter.db"));
}

TEST(DatabaseBackup, VerifiedEncryptedCopyUnderTheWorkspaceKey) {
    ServiceWorkspace ws;
    ws.exec("INSERT INTO matters(id,name) VALUES('m-1','State v. Rao')");
    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                       [] { return system_clock::now(); });
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& b = r.value();

    const fs::path db = fs::path(ws.path) / "veyrun_matter.db";
    const std::string backup = b["backupPath"];
    EXPECT_EQ(b["sourcePath"], db.string());
    EXPECT_TRUE(std::regex_match(
        backup, std::regex(ws.path + "/pelmiran-matter-backup-\\d{8}-\\d{6}-\\d{3}\\.db")))
        << backup;
    EXPECT_TRUE(std::regex_match(
        b["createdAt"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    // Sizes and bytes can be compared directly because the checkpoint has moved the log into the
    // database file and left the log empty, as the zero size below shows.
    EXPECT_EQ(b["bytesWritten"].get<std::uint64_t>(), fs::file_size(db));
    EXPECT_EQ(read_whole_file(backup), read_whole_file(db));
    EXPECT_EQ(fs::file_size(db.string() + "-wal"), 0u);
    // A plain SQLite file begins with these 15 characters, so finding anything else means the copy
    // is not an unencrypted database.
    EXPECT_NE(read_whole_file(backup).substr(0, 15), "SQLite format 3");

    auto key = load_workspace_key(ws.keys, ws.path);
    // A successful load may still hold no key, so both parts are tested before the value is used.
    ASSERT_TRUE(key.ok() && key.value());
    auto copy = open_existing_database(backup);
    ASSERT_TRUE(copy.ok()) << copy.error();
    // The key has to be set before the first query, because the pages cannot be read without it.
    ASSERT_TRUE(apply_workspace_key(copy.value(), *key.value()).ok());
    auto name = copy->query_text("SELECT name FROM matters WHERE id='m-1'");
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(name.value(), "State v. Rao");
}

TEST(DatabaseBackup, SecondBackupInTheSameMillisecondIsRefused) {
    ServiceWorkspace ws;
    const auto instant = system_clock::now();
    // Returns the same instant each time, which makes both calls form the same backup name.
    auto clock = [instant] { return instant; };
    auto first = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, clock);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string path = first.value()["backupPath"];
    const std::string before = read_whole_file(path);
    // Changes the database between the two calls, so that an overwrite would show as different
    // bytes in the last check.
    ws.exec("INSERT INTO matters(id,name) VALUES('m-2','Later')");

    auto second = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, clock);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Refusing to overwrite an existing encrypted backup");
    EXPECT_EQ(read_whole_file(path), before);
}

TEST(DatabaseBackup, RefusalsLeaveNoBackupBehind) {
    ServiceWorkspace ws;
    auto backups = [&] {
        int n = 0;
        // The prefix has no leading dot, so this counts finished names and not temporaries; each
        // comparison adds 0 or 1.
        for (const auto& e : fs::directory_iterator(ws.path))
            n += e.path().filename().string().starts_with("pelmiran-matter-backup-");
        return n;
    };

    // A regular file is not a workspace, and nothing is opened for it.
    const fs::path file = fs::path(ws.path) / "notes.txt";
    testing::write_whole_file(file, "x");
    auto not_dir = create_database_backup(*ws.state, ws.keys, "main", file.string());
    ASSERT_FALSE(not_dir.ok());
    EXPECT_EQ(not_dir.error(), "Workspace directory does not exist: " + file.string());
    EXPECT_TRUE(ws.state->connections.connections.empty());

    // The keychain entry vanished after opening: the copy fails verification and is removed.
    ASSERT_TRUE(initialize_database(*ws.state, ws.keys, "main", ws.path).ok());
    auto manifest = require_workspace_manifest(ws.path);
    ASSERT_TRUE(manifest.ok());
    // The connection opened above already has its key, so the copy can still be made; only the
    // later key lookup for verification fails.
    ws.keys.erase(workspace_key_account(manifest->workspace_uuid));
    auto no_key = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                            [] { return system_clock::now(); });
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error(),
              "Encrypted backup verification failed: RECOVERY_REQUIRED: No workspace encryption "
              "key is available");
    EXPECT_EQ(backups(), 0);
}

TEST(DatabaseBackup, FailsWhenTheLogCannotBeFullyCheckpointed) {
    ServiceWorkspace ws;
    ws.approve("second");
    ws.exec("INSERT INTO matters(id,name) VALUES('m-1','A')");
    // Another window's connection holds a read snapshot while frames sit in the log, so the
    // TRUNCATE checkpoint cannot move them all.
    auto reader = lock_workspace_connection(*ws.state, ws.keys, "second", ws.path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_TRUE(reader->db().exec("BEGIN").ok());
    // BEGIN alone takes no snapshot in SQLite; the first read does, which is why this query
    // follows it.
    ASSERT_TRUE(reader->db().query_int64("SELECT COUNT(*) FROM matters").ok());
    // Gives up only the lock on the connection. The transaction stays open, and with it the
    // snapshot, until the COMMIT further down.
    reader->lock.unlock();
    // Written after the snapshot, so the log now holds frames the reader does not see.
    ws.exec("INSERT INTO matters(id,name) VALUES('m-2','B')");
    {
        auto main = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        // Shortens SQLite's wait for the reader to 50 ms per try, so that the refusal comes
        // quickly. The block ends the hold on main before the backup below uses that connection.
        ASSERT_TRUE(main->db().set_busy_timeout(50).ok());
    }

    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                       [] { return system_clock::now(); });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Failed to checkpoint database before backup: "))
        << r.error();
    for (const auto& e : fs::directory_iterator(ws.path))
        EXPECT_FALSE(e.path().filename().string().starts_with("pelmiran-matter-backup-"));

    // The lock is taken again before the connection is used. Once the snapshot is gone the same
    // backup succeeds, which shows that the reader was what blocked it.
    reader->lock.lock();
    ASSERT_TRUE(reader->db().exec("COMMIT").ok());
    reader->lock.unlock();
    EXPECT_TRUE(backup_workspace_database(*ws.state, ws.keys, "main", ws.path, [] {
                    return system_clock::now();
                }).ok());
}

// A reader that lets its old snapshot go while the backup waits: the checkpoint is tried again
// and the backup goes ahead instead of being refused.
TEST(DatabaseBackup, TriesTheCheckpointAgainWhileAReaderLetsGo) {
    ServiceWorkspace ws;
    ws.approve("second");
    ws.exec("INSERT INTO matters(id,name) VALUES('m-1','A')");
    // The reader keeps its connection's lock for the whole test, since the callback below uses
    // that connection directly.
    auto reader = lock_workspace_connection(*ws.state, ws.keys, "second", ws.path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_TRUE(reader->db().exec("BEGIN").ok());
    ASSERT_TRUE(reader->db().query_int64("SELECT COUNT(*) FROM matters").ok());
    ws.exec("INSERT INTO matters(id,name) VALUES('m-2','B')");

    auto main = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(main.ok()) << main.error();
    std::vector<int> attempts;
    // The callback is part of the retry loop and lets the test act there: the snapshot survives
    // call 1 and ends in call 2, so the next checkpoint succeeds and call 3 never comes.
    Status done = checkpoint_for_backup(main->db(), [&](int attempt) {
        attempts.push_back(attempt);
        if (attempt == 2) {
            ASSERT_TRUE(reader->db().exec("COMMIT").ok());
        }
    });
    EXPECT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));

    // A reader that never lets go: every try fails and the last refusal is answered.
    ASSERT_TRUE(reader->db().exec("BEGIN").ok());
    ASSERT_TRUE(reader->db().query_int64("SELECT COUNT(*) FROM matters").ok());
    ASSERT_TRUE(main->db().exec("INSERT INTO matters(id,name) VALUES('m-3','C')").ok());
    attempts.clear();
    done = checkpoint_for_backup(main->db(), [&](int attempt) { attempts.push_back(attempt); });
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(
        done.error().starts_with("Failed to checkpoint database before backup: the "
                                 "write-ahead log is in use"))
        << done.error();
    // The tries are bounded: the callback is called five times and then the error is returned,
    // with no endless wait.
    EXPECT_EQ(attempts.size(), 5u);
    ASSERT_TRUE(reader->db().exec("COMMIT").ok());
}

// Names in the workspace folder that belong to backups: the final ones and the temporaries.
struct BackupNames {
    std::vector<fs::path> finals, temporaries;
};
// The leading dot alone tells a temporary from a final name. Matching by prefix also takes in
// sidecar files such as a temporary's -wal, so an empty list means those are gone too.
BackupNames backup_names(const std::string& folder) {
    BackupNames names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("pelmiran-matter-backup-")) names.finals.push_back(e.path());
        if (name.starts_with(".pelmiran-matter-backup-")) names.temporaries.push_back(e.path());
    }
    return names;
}

// Every file under a final backup name opens with the workspace key and passes the checks.
void expect_every_backup_sound(ServiceWorkspace& ws) {
    auto key = load_workspace_key(ws.keys, ws.path);
    ASSERT_TRUE(key.ok() && key.value());
    // With no final backup in the folder the loop does nothing and the check passes, which is
    // right for kills that came before the move.
    for (const fs::path& backup : backup_names(ws.path).finals) {
        auto verified = verify_encrypted_database(backup, *key.value());
        EXPECT_TRUE(verified.ok()) << backup << ": " << verified.error();
    }
}

// Each row holds 20,000 random bytes as 40,000 hexadecimal characters, so 150 rows make about 6
// MB. The matter goes in first because the rows refer to it, and at least one row is made even for
// 0.
void fill(ServiceWorkspace& ws, int rows) {
    ws.exec(
        "INSERT INTO matters(id,name) VALUES('m-1','State v. Rao');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(rows) +
        ") INSERT INTO draft_recovery(scope_key,matter_id,title,content) "
        "SELECT 'k'||i,'m-1','t',hex(randomblob(20000)) FROM n;");
}

// The backup reads the database through its connection's own descriptor: the process keeps
// SQLite's record lock on the file (a descriptor of ours, once closed, would drop it).
TEST(DatabaseBackup, KeepsTheConnectionsRecordLocks) {
    ServiceWorkspace ws;
    ws.exec("INSERT INTO matters(id,name) VALUES('m-1','A')");
    const fs::path db = fs::path(ws.path) / "veyrun_matter.db";
    // Checked before the backup as well, so that the check after it proves the lock was kept.
    ASSERT_TRUE(testing::holds_record_lock(::getpid(), db));
    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                       [] { return system_clock::now(); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(testing::holds_record_lock(::getpid(), db));
    EXPECT_TRUE(backup_names(ws.path).temporaries.empty());
}

// A backup killed at any step, or at any moment, never leaves a file under a final backup
// name that fails to open or verify; the next backup removes what the killed one left.
TEST(DatabaseBackup, AKillAtAnyMomentLeavesNoUnverifiedBackup) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    ServiceWorkspace ws;
    fill(ws, 150);  // about 6 MB, so a copy takes a while
    auto backup_in_child = [&] {
        NativeState fresh;  // the child's own process state: never the parent's connections
        fresh.authorizations->approved["main"] = ws.path;
        (void)backup_workspace_database(fresh, ws.keys, "main", ws.path,
                                        [] { return system_clock::now(); });
    };
    for (std::string_view point : crash_steps::kBackup) {
        SCOPED_TRACE(point);
        EXPECT_TRUE(testing::killed_at(point, backup_in_child));
        expect_every_backup_sound(ws);
        // Each kill leaves its own temporary (the one before was swept), except after the move.
        EXPECT_EQ(backup_names(ws.path).temporaries.empty(), point == crash_steps::kBackupRenamed);
    }

    // The fixed seed repeats the same delays in each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(20260115);
    for (int i = 0; i < 12; ++i) {
        // The child makes backups without end and never returns into the test, so it leaves only
        // by the kill. The parent waits for it before looking, when nothing can still be writing.
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) backup_in_child();
        }
        // Between 0 and 399 ms, which spreads the kills over the work of a copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        expect_every_backup_sound(ws);
    }

    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                       [] { return system_clock::now(); });
    ASSERT_TRUE(r.ok()) << r.error();
    expect_every_backup_sound(ws);
    EXPECT_TRUE(backup_names(ws.path).temporaries.empty());
}

// The sweep removes only what no backup is writing: a temporary whose writer still holds its
// lock stays, and so does anything that is not a regular file.
TEST(DatabaseBackup, SweepsOnlyAbandonedTemporaries) {
    ServiceWorkspace ws;
    const fs::path folder(ws.path);
    const fs::path abandoned =
        folder / ".pelmiran-matter-backup-20260101-000000-000.db.0123456789abcdef.tmp";
    const fs::path busy =
        folder / ".pelmiran-matter-backup-20260101-000000-001.db.fedcba9876543210.tmp";
    const fs::path fifo =
        folder / ".pelmiran-matter-backup-20260101-000000-002.db.0011223344556677.tmp";
    testing::write_whole_file(abandoned, "half a copy");
    // The log of an abandoned copy has to go together with it.
    testing::write_whole_file(abandoned.string() + "-wal", "its log");
    testing::write_whole_file(busy, "a copy in progress");
    // Its name fits the pattern, but opening a FIFO for reading normally blocks until a writer
    // comes, so a sweep that did this would hang the backup.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file, not to the process, so this descriptor conflicts with a
    // second open in the same process just as another backup's would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path,
                                       [] { return system_clock::now(); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(abandoned.string() + "-wal"));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::is_fifo(fifo));
    ::close(held);
}

TEST(DatabaseIntegrity, CleanWorkspaceAndForeignKeyOrphan) {
    ServiceWorkspace ws;
    auto clean = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(clean.ok()) << clean.error();
    // Expected values come from the migration list itself, so adding a migration needs no change
    // here.
    const auto migrations = migration_list();
    EXPECT_EQ(clean.value()["healthy"], true);
    EXPECT_EQ(clean.value()["quickCheck"], "ok");
    EXPECT_EQ(clean.value()["foreignKeyViolations"], Json::array());
    EXPECT_EQ(clean.value()["migrationCount"], static_cast<std::int64_t>(migrations.size()));
    EXPECT_EQ(clean.value()["latestMigration"], migrations.back().version);
    const auto tables = ws.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
    const auto internal =
        ws.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE 'sqlite%'");
    EXPECT_GT(internal, 0);  // sqlite_sequence: not counted
    EXPECT_EQ(clean.value()["tableCount"], tables - internal);

    // Enforcement is off just for this insert, since SQLite would otherwise reject a row whose
    // matter does not exist.
    ws.exec(
        "PRAGMA foreign_keys=OFF; INSERT INTO draft_recovery(scope_key,matter_id,title,content) "
        "VALUES('pad','m-gone','t','c'); PRAGMA foreign_keys=ON;");
    const auto rowid = ws.count("SELECT rowid FROM draft_recovery WHERE scope_key='pad'");
    auto orphan = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(orphan.ok()) << orphan.error();
    // quickCheck stays ok because it does not look at foreign keys; the violation alone makes the
    // report unhealthy.
    EXPECT_EQ(orphan.value()["healthy"], false);
    EXPECT_EQ(orphan.value()["quickCheck"], "ok");
    EXPECT_EQ(orphan.value()["foreignKeyViolations"],
              Json::parse(R"([{"fkid":0,"parent":"matters","rowid":)" + std::to_string(rowid) +
                          R"(,"table":"draft_recovery"}])"));
    // Cuts the serialized text at 40 characters, enough to show that foreignKeyViolations comes
    // first and fkid leads within a violation.
    EXPECT_EQ(json_text(orphan.value()).substr(0, 40),
              R"({"foreignKeyViolations":[{"fkid":0,"pare)");
}

TEST(DatabaseIntegrity, ReportsOfDatabasesOutsideTheWorkspaceShape) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(
        db->exec("CREATE TABLE p(id TEXT PRIMARY KEY);"
                 "CREATE TABLE c(id INTEGER PRIMARY KEY AUTOINCREMENT, p TEXT REFERENCES p(id));")
            .ok());
    auto no_ledger = database_integrity_report(db.value());
    ASSERT_TRUE(no_ledger.ok()) << no_ledger.error();
    // A database with no migration table reports zeros and still counts as healthy, instead of
    // failing.
    EXPECT_EQ(no_ledger.value()["migrationCount"], 0);
    EXPECT_EQ(no_ledger.value()["latestMigration"], 0);
    EXPECT_EQ(no_ledger.value()["tableCount"], 2);  // sqlite_sequence is not counted
    EXPECT_EQ(no_ledger.value()["healthy"], true);

    // A table without row ids reports its violations with a NULL row id.
    ASSERT_TRUE(
        db->exec("CREATE TABLE w(k TEXT PRIMARY KEY, p TEXT REFERENCES p(id)) WITHOUT ROWID;"
                 "INSERT INTO w VALUES('a','missing');")
            .ok());
    // Such a row cannot be named by row id, so the whole report fails; it is not answered as
    // merely unhealthy.
    auto r = database_integrity_report(db.value());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Foreign key check row failed: ")) << r.error();
}

// A connection that has read the full-text index keeps its structure cached; after another
// connection writes the index, that connection's quick_check names the index "malformed"
// although the file is sound. The check confirms such a report on a fresh connection.
TEST(DatabaseIntegrity, AFullTextReportOnlyStandsWhenAFreshConnectionConfirmsIt) {
    ServiceWorkspace ws;
    ws.approve("second");
    // Adds 40 rows in one transaction through the second window. The calls start at 0, 100, 200
    // and 300, so the ids do not overlap and the final search finds 4 times 40, or 160.
    auto write_spans = [&](int from) {
        std::string sql = "BEGIN;";
        for (int i = from; i < from + 40; ++i)
            sql += "INSERT INTO extraction_spans_fts(text, span_id) VALUES('clause " +
                   std::to_string(i) + " of the lease deed', 's" + std::to_string(i) + "');";
        ws.exec(sql + "COMMIT;", "second");
    };
    write_spans(0);
    for (int round = 0; round < 3; ++round) {
        // This check has to come before the write: it makes main's connection read and cache the
        // index structure that the write then outdates.
        auto before = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(before.ok()) << before.error();
        write_spans(100 * (round + 1));
        {
            // The false report itself: the cached connection's own quick_check.
            auto main = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
            ASSERT_TRUE(main.ok()) << main.error();
            // Calls the report directly on the cached connection, without the confirmation that
            // check_database_integrity adds. The block ends before the next check, which needs
            // main's connection.
            auto raw = database_integrity_report(main->db());
            ASSERT_TRUE(raw.ok()) << raw.error();
            EXPECT_EQ(raw.value()["quickCheck"],
                      "malformed inverted index for FTS5 table main.extraction_spans_fts");
        }
        auto after = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(after.ok()) << after.error();
        EXPECT_EQ(after.value()["quickCheck"], "ok") << "round " << round;
        EXPECT_EQ(after.value()["healthy"], true);
    }
    // The other window's connection goes on working undisturbed.
    EXPECT_EQ(ws.count("SELECT COUNT(*) FROM extraction_spans_fts WHERE extraction_spans_fts "
                       "MATCH 'lease'",
                       "second"),
              160);

    // A damaged index stays damaged, on the cached connection and on a fresh one.
    ws.exec("UPDATE extraction_spans_fts_data SET block = x'00112233445566' WHERE id > 10",
            "second");
    auto damaged = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(damaged.ok()) << damaged.error();
    // After real damage the fresh connection reports it as well, so the result stands; the search
    // for FTS5 ties the message to the index.
    EXPECT_EQ(damaged.value()["healthy"], false);
    EXPECT_NE(damaged.value()["quickCheck"], "ok");
    EXPECT_NE(damaged.value()["quickCheck"].get<std::string>().find("FTS5"), std::string::npos)
        << damaged.value()["quickCheck"];
}

}  // namespace
}  // namespace pelmiran
