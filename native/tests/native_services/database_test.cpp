// Opening, backing up and checking a workspace database.
#include "native_services/database.h"

#include <gtest/gtest.h>

#include <regex>

#include "db/migrations/migrations.h"
#include "native_services/service_workspace.h"
#include "workspace_security.h"

namespace pelmiran {
namespace {

using testing::read_whole_file;
using testing::ServiceWorkspace;
namespace fs = std::filesystem;
using std::chrono::system_clock;

system_clock::time_point at_ns(std::int64_t seconds, std::int64_t ns) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(ns)));
}

TEST(BackupClock, StampAndCreatedAtForms) {
    // 2026-12-15 21:40:05 UTC.
    const std::int64_t s = 1797370805;
    EXPECT_EQ(backup_stamp(at_ns(s, 7'000'000)), "20261215-214005-007");
    EXPECT_EQ(backup_stamp(at_ns(s, 999'999'999)), "20261215-214005-999");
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
    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, [] { return system_clock::now(); });
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& b = r.value();

    const fs::path db = fs::path(ws.path) / "veyrun_matter.db";
    const std::string backup = b["backupPath"];
    EXPECT_EQ(b["sourcePath"], db.string());
    EXPECT_TRUE(std::regex_match(backup, std::regex(ws.path + "/pelmiran-matter-backup-\\d{8}-\\d{6}-\\d{3}\\.db")))
        << backup;
    EXPECT_TRUE(std::regex_match(b["createdAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    EXPECT_EQ(b["bytesWritten"].get<std::uint64_t>(), fs::file_size(db));
    EXPECT_EQ(read_whole_file(backup), read_whole_file(db));
    EXPECT_EQ(fs::file_size(db.string() + "-wal"), 0u);
    EXPECT_NE(read_whole_file(backup).substr(0, 15), "SQLite format 3");

    auto key = load_workspace_key(ws.keys, ws.path);
    ASSERT_TRUE(key.ok() && key.value());
    auto copy = open_existing_database(backup);
    ASSERT_TRUE(copy.ok()) << copy.error();
    ASSERT_TRUE(apply_workspace_key(copy.value(), *key.value()).ok());
    auto name = copy->query_text("SELECT name FROM matters WHERE id='m-1'");
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(name.value(), "State v. Rao");
}

TEST(DatabaseBackup, SecondBackupInTheSameMillisecondIsRefused) {
    ServiceWorkspace ws;
    const auto instant = system_clock::now();
    auto clock = [instant] { return instant; };
    auto first = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, clock);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string path = first.value()["backupPath"];
    const std::string before = read_whole_file(path);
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
        for (const auto& e : fs::directory_iterator(ws.path))
            n += e.path().filename().string().starts_with("pelmiran-matter-backup-");
        return n;
    };

    // A regular file is not a workspace, and nothing is opened for it.
    const fs::path file = fs::path(ws.path) / "notes.txt";
    testing::write_whole_file(file, "x");
    auto not_dir = backup_workspace_database(*ws.state, "main", file.string());
    ASSERT_FALSE(not_dir.ok());
    EXPECT_EQ(not_dir.error(), "Workspace directory does not exist: " + file.string());
    EXPECT_TRUE(ws.state->connections.connections.empty());

    // The keychain entry vanished after opening: the copy fails verification and is removed.
    ASSERT_TRUE(initialize_database(*ws.state, ws.keys, "main", ws.path).ok());
    auto manifest = require_workspace_manifest(ws.path);
    ASSERT_TRUE(manifest.ok());
    ws.keys.erase(workspace_key_account(manifest->workspace_uuid));
    auto no_key = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, [] { return system_clock::now(); });
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error(),
              "Encrypted backup verification failed: RECOVERY_REQUIRED: No workspace encryption key is available");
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
    ASSERT_TRUE(reader->db().query_int64("SELECT COUNT(*) FROM matters").ok());
    reader->lock.unlock();
    ws.exec("INSERT INTO matters(id,name) VALUES('m-2','B')");
    {
        auto main = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        ASSERT_TRUE(main->db().set_busy_timeout(50).ok());
    }

    auto r = backup_workspace_database(*ws.state, ws.keys, "main", ws.path, [] { return system_clock::now(); });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Failed to checkpoint database before backup: ")) << r.error();
    for (const auto& e : fs::directory_iterator(ws.path))
        EXPECT_FALSE(e.path().filename().string().starts_with("pelmiran-matter-backup-"));

    reader->lock.lock();
    ASSERT_TRUE(reader->db().exec("COMMIT").ok());
    reader->lock.unlock();
    EXPECT_TRUE(backup_workspace_database(*ws.state, ws.keys, "main", ws.path, [] { return system_clock::now(); }).ok());
}

TEST(DatabaseIntegrity, CleanWorkspaceAndForeignKeyOrphan) {
    ServiceWorkspace ws;
    auto clean = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(clean.ok()) << clean.error();
    const auto migrations = migration_list();
    EXPECT_EQ(clean.value()["healthy"], true);
    EXPECT_EQ(clean.value()["quickCheck"], "ok");
    EXPECT_EQ(clean.value()["foreignKeyViolations"], Json::array());
    EXPECT_EQ(clean.value()["migrationCount"], static_cast<std::int64_t>(migrations.size()));
    EXPECT_EQ(clean.value()["latestMigration"], migrations.back().version);
    const auto tables = ws.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
    const auto internal = ws.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE 'sqlite%'");
    EXPECT_GT(internal, 0);  // sqlite_sequence: not counted
    EXPECT_EQ(clean.value()["tableCount"], tables - internal);

    ws.exec("PRAGMA foreign_keys=OFF; INSERT INTO draft_recovery(scope_key,matter_id,title,content) "
            "VALUES('pad','m-gone','t','c'); PRAGMA foreign_keys=ON;");
    const auto rowid = ws.count("SELECT rowid FROM draft_recovery WHERE scope_key='pad'");
    auto orphan = check_database_integrity(*ws.state, ws.keys, "main", ws.path);
    ASSERT_TRUE(orphan.ok()) << orphan.error();
    EXPECT_EQ(orphan.value()["healthy"], false);
    EXPECT_EQ(orphan.value()["quickCheck"], "ok");
    EXPECT_EQ(orphan.value()["foreignKeyViolations"],
              Json::parse(R"([{"fkid":0,"parent":"matters","rowid":)" + std::to_string(rowid) +
                          R"(,"table":"draft_recovery"}])"));
    EXPECT_EQ(json_text(orphan.value()).substr(0, 40), R"({"foreignKeyViolations":[{"fkid":0,"pare)");
}

TEST(DatabaseIntegrity, ReportsOfDatabasesOutsideTheWorkspaceShape) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("CREATE TABLE p(id TEXT PRIMARY KEY);"
                         "CREATE TABLE c(id INTEGER PRIMARY KEY AUTOINCREMENT, p TEXT REFERENCES p(id));")
                    .ok());
    auto no_ledger = database_integrity_report(db.value());
    ASSERT_TRUE(no_ledger.ok()) << no_ledger.error();
    EXPECT_EQ(no_ledger.value()["migrationCount"], 0);
    EXPECT_EQ(no_ledger.value()["latestMigration"], 0);
    EXPECT_EQ(no_ledger.value()["tableCount"], 2);  // sqlite_sequence is not counted
    EXPECT_EQ(no_ledger.value()["healthy"], true);

    // A table without row ids reports its violations with a NULL row id.
    ASSERT_TRUE(db->exec("CREATE TABLE w(k TEXT PRIMARY KEY, p TEXT REFERENCES p(id)) WITHOUT ROWID;"
                         "INSERT INTO w VALUES('a','missing');")
                    .ok());
    auto r = database_integrity_report(db.value());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Foreign key check row failed: ")) << r.error();
}

}  // namespace
}  // namespace pelmiran
