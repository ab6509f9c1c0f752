// The workspace opener: approval, connection cache, key road outcomes, migrations with the
// archive before the destructive versions, and the post-conversion clean-up.
#include "workspace/opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "commands/workspace_approval.h"
#include "db/encrypted_file.h"
#include "support/files.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/plaintext_conversion.h"

namespace pelmiran {
namespace {

std::string file_head(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

// A keyed connection of its own to a workspace file, as another process would have.
Database raw_connection(const fs::path& path, std::string_view key) {
    auto db = Database::open(path.string());
    EXPECT_TRUE(db.ok()) << db.error();
    EXPECT_TRUE(apply_workspace_key(db.value(), key).ok());
    EXPECT_TRUE(db->set_busy_timeout(5000).ok());
    return std::move(db.value());
}

void make_encrypted_database(const fs::path& path, std::string_view key) {
    Database db = raw_connection(path, key);
    ASSERT_TRUE(
        db.exec("CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('privileged');").ok());
}

// The smallest schema on which an opening can finish: the identity setting lives in
// app_settings.
const std::vector<Migration>& minimal_list() {
    static const std::vector<Migration> list = {
        Migration{
            1,
            {"CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
            {},
            false},
    };
    return list;
}

class WorkspaceOpener : public ::testing::Test {
  protected:
    fs::path make_folder(const std::string& name) {
        const fs::path p = dir / name;
        fs::create_directories(p);
        return fs::canonical(p);
    }
    void approve(NativeState& s, const std::string& label, const fs::path& folder) {
        s.authorizations->approved[label] = folder.string();
    }
    Result<WorkspaceConnectionHandle> open(NativeState& s, const std::string& label,
                                           const fs::path& folder,
                                           std::span<const Migration> list = migration_list(),
                                           ProtectedKeyStore* store = nullptr) {
        return open_workspace_connection(s.connections, *s.authorizations, store ? *store : keys,
                                         label, folder.string(), list);
    }
    std::string key_of(const fs::path& folder, ProtectedKeyStore* store = nullptr) {
        auto k = load_workspace_key(store ? *store : keys, folder);
        EXPECT_TRUE(k.ok() && k.value().has_value());
        return k.ok() && k.value() ? *k.value() : std::string();
    }
    std::string uuid_of(const fs::path& folder) {
        return require_workspace_manifest(folder).value().workspace_uuid;
    }

    testing::TempDir dir;
    MemoryKeyStore keys;
    NativeState state;
};

TEST_F(WorkspaceOpener, NewFolderOpensEncryptedFromTheKeychainAndIsCached) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/test)";
    SecretServiceKeyStore keychain;
    const auto folder = make_folder("new");
    approve(state, "main", folder);

    auto first = open(state, "main", folder, migration_list(), &keychain);
    ASSERT_TRUE(first.ok()) << first.error();
    const auto db_path = folder / "veyrun_matter.db";
    EXPECT_NE(file_head(db_path, 15), "SQLite format 3");
    const std::string uuid = uuid_of(folder);
    const std::string key = key_of(folder, &keychain);
    ASSERT_EQ(key.size(), 64u);
    {
        std::lock_guard lock(first.value()->mutex);
        Database& db = first.value()->db;
        EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM schema_migrations").value(),
                  static_cast<std::int64_t>(migration_list().size()));
        EXPECT_EQ(db.query_int64("SELECT MAX(version) FROM schema_migrations").value(),
                  latest_migration_version());
        EXPECT_EQ(
            db.query_text("SELECT value FROM app_settings WHERE key = '__pelmiran_workspace_uuid'")
                .value(),
            uuid);
        EXPECT_EQ(db.query_int64("PRAGMA foreign_keys").value(), 1);
        EXPECT_EQ(db.query_text("PRAGMA journal_mode").value(), "wal");
        EXPECT_EQ(db.query_text("PRAGMA cipher_memory_security").value(), "0");
    }

    auto second = open(state, "main", folder, migration_list(), &keychain);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().get(), first.value().get());
    EXPECT_EQ(state.connections.connections.size(), 1u);

    // A restart: new process state, same keychain. The same identity and key open it.
    NativeState restarted;
    approve(restarted, "main", folder);
    auto again = open(restarted, "main", folder, migration_list(), &keychain);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_NE(again.value().get(), first.value().get());
    EXPECT_EQ(uuid_of(folder), uuid);
    EXPECT_EQ(key_of(folder, &keychain), key);

    const auto other = make_folder("other");
    approve(restarted, "main", other);
    auto different = open(restarted, "main", other, migration_list(), &keychain);
    ASSERT_TRUE(different.ok()) << different.error();
    EXPECT_NE(uuid_of(other), uuid);
    EXPECT_NE(key_of(other, &keychain), key);
}

TEST_F(WorkspaceOpener, ApprovalGatesEveryOpening) {
    const auto folder = make_folder("w");
    auto refused = open(state, "main", folder, minimal_list());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Workspace access has not been approved for this application session");

    approve(state, "second", folder);
    EXPECT_EQ(open(state, "main", folder, minimal_list()).error(),
              "Workspace access has not been approved for this application session");
    EXPECT_TRUE(state.connections.connections.empty());
    EXPECT_FALSE(fs::exists(folder / ".veyrun-workspace.json"));

    approve(state, "main", folder);
    auto a = open(state, "main", folder, minimal_list());
    auto b = open(state, "second", folder, minimal_list());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value().get(), b.value().get());
    EXPECT_EQ(state.connections.connections.size(), 2u);

    state.connections.poisoned = true;
    EXPECT_EQ(open(state, "main", folder, minimal_list()).error(),
              "Failed to lock connection cache: poisoned lock: another task failed inside");
}

// Every outcome of the key road that asks the user to act, from the files that cause it.
TEST_F(WorkspaceOpener, KeyRoadRecoveryOutcomes) {
    const std::string key_a(64, 'a'), key_b(64, 'b');
    struct Case {
        const char* name;
        std::function<void(const fs::path&, MemoryKeyStore&)> arrange;
        std::string_view expected;
    } cases[] = {
        {"identity, no keychain item, encrypted database",
         [&](const fs::path& f, MemoryKeyStore&) {
             ASSERT_TRUE(write_workspace_manifest(f, new_workspace_uuid().value()).ok());
             make_encrypted_database(f / "veyrun_matter.db", key_a);
         },
         kRecoveryKeyUnavailable},
        {"identity, no keychain item, only the encrypted conversion copy",
         [&](const fs::path& f, MemoryKeyStore&) {
             ASSERT_TRUE(write_workspace_manifest(f, new_workspace_uuid().value()).ok());
             make_encrypted_database(f / "veyrun_matter.encrypted-migration.db", key_a);
         },
         kRecoveryKeyUnavailable},
        {"identity, no keychain item, database shorter than a header",
         [&](const fs::path& f, MemoryKeyStore&) {
             ASSERT_TRUE(write_workspace_manifest(f, new_workspace_uuid().value()).ok());
             write_file(f / "veyrun_matter.db", "SQLite");
         },
         kRecoveryKeyUnavailable},
        {"no identity, encrypted database, no legacy item",
         [&](const fs::path& f, MemoryKeyStore&) {
             make_encrypted_database(f / "veyrun_matter.db", key_a);
         },
         kRecoveryNoLegacyKey},
        {"no identity, only the encrypted conversion copy, no legacy item",
         [&](const fs::path& f, MemoryKeyStore&) {
             make_encrypted_database(f / "veyrun_matter.encrypted-migration.db", key_a);
         },
         kRecoveryNoLegacyKey},
        {"no identity, legacy item that does not fit",
         [&](const fs::path& f, MemoryKeyStore& k) {
             make_encrypted_database(f / "veyrun_matter.db", key_a);
             (void)k.write_secret(legacy_workspace_key_account(f), key_b);
         },
         kRecoveryLegacyKeyWrong},
        {"keychain item replaced by hand",
         [&](const fs::path& f, MemoryKeyStore& k) {
             const std::string uuid = new_workspace_uuid().value();
             ASSERT_TRUE(write_workspace_manifest(f, uuid).ok());
             make_encrypted_database(f / "veyrun_matter.db", key_a);
             (void)k.write_secret(workspace_key_account(uuid), key_b);
         },
         kRecoveryKeyCannotDecrypt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = make_folder("case" + std::to_string(n++));
        MemoryKeyStore store;
        c.arrange(folder, store);
        NativeState s;
        approve(s, "main", folder);
        auto r = open(s, "main", folder, minimal_list(), &store);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_TRUE(s.connections.connections.empty());
    }
}

TEST_F(WorkspaceOpener, LegacyKeyIsAdoptedUnderANewIdentity) {
    const auto folder = make_folder("legacy");
    const std::string legacy_key(64, 'c');
    const std::string legacy_account = legacy_workspace_key_account(folder);
    make_encrypted_database(folder / "veyrun_matter.db", legacy_key);
    (void)keys.write_secret(legacy_account, legacy_key);
    approve(state, "main", folder);

    auto r = open(state, "main", folder, minimal_list());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string uuid = uuid_of(folder);
    EXPECT_EQ(keys.read_secret(workspace_key_account(uuid)).value().value(), legacy_key);
    EXPECT_EQ(keys.read_secret(legacy_account).value().value(), legacy_key);  // left as it was
    {
        std::lock_guard lock(r.value()->mutex);
        EXPECT_EQ(r.value()->db.query_text("SELECT body FROM notes").value(), "privileged");
    }

    // The next opening takes the current account: the legacy item is no longer needed.
    keys.erase(legacy_account);
    NativeState restarted;
    approve(restarted, "main", folder);
    EXPECT_TRUE(open(restarted, "main", folder, minimal_list()).ok());
}

TEST_F(WorkspaceOpener, IdentityWithoutKeyAndWithoutDatabaseIsANewWorkspace) {
    const auto folder = make_folder("fresh");
    const std::string uuid = new_workspace_uuid().value();
    ASSERT_TRUE(write_workspace_manifest(folder, uuid).ok());
    approve(state, "main", folder);
    ASSERT_TRUE(open(state, "main", folder, minimal_list()).ok());
    EXPECT_EQ(uuid_of(folder), uuid);
    EXPECT_EQ(key_of(folder).size(), 64u);
}

// A lock held elsewhere is waited for, and if it outlasts the busy timeout it is an ordinary
// failure, never the wrong-key recovery text.
TEST_F(WorkspaceOpener, ALockIsNotAWrongKey) {
    const auto folder = make_folder("locked");
    approve(state, "main", folder);
    ASSERT_TRUE(open(state, "main", folder, minimal_list()).ok());
    const std::string key = key_of(folder);
    state.connections.connections.clear();  // a cached connection would keep a shared lock

    auto hold_exclusive = [&](Database& db) {
        ASSERT_TRUE(db.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());
    };
    {
        Database holder = raw_connection(folder / "veyrun_matter.db", key);
        hold_exclusive(holder);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (void)holder.exec("COMMIT");
            holder.close();
        });
        NativeState s;
        approve(s, "main", folder);
        auto waited = open(s, "main", folder, minimal_list());
        release.join();
        EXPECT_TRUE(waited.ok()) << waited.error();
    }
    Database holder = raw_connection(folder / "veyrun_matter.db", key);
    hold_exclusive(holder);
    NativeState s;
    approve(s, "main", folder);
    auto r = open(s, "main", folder, minimal_list());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Unable to open workspace database: database is locked");
    EXPECT_TRUE(s.connections.connections.empty());
}

TEST_F(WorkspaceOpener, AFailingStatementRollsBackTheWholeOpening) {
    const std::vector<Migration> failing = {
        minimal_list()[0],
        Migration{2, {"CREATE TABLE first_table (x TEXT)", "CREATE TABLE broken ("}, {}, false},
    };
    const auto folder = make_folder("rollback");
    approve(state, "main", folder);
    auto r = open(state, "main", folder, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Migration failed at v2 execution: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("\nSQL: CREATE TABLE broken (")) << r.error();
    EXPECT_TRUE(state.connections.connections.empty());

    Database db = raw_connection(folder / "veyrun_matter.db", key_of(folder));
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM sqlite_master").value(),
              0);  // not even the ledger
    db.close();

    auto fixed = open(state, "main", folder, minimal_list());
    ASSERT_TRUE(fixed.ok()) << fixed.error();
}

TEST_F(WorkspaceOpener, UpToDateDatabaseConvergesWithoutMigrating) {
    const auto folder = make_folder("current");
    approve(state, "main", folder);
    ASSERT_TRUE(open(state, "main", folder).ok());
    const std::string key = key_of(folder);
    {
        Database db = raw_connection(folder / "veyrun_matter.db", key);
        ASSERT_TRUE(
            db.exec("UPDATE app_settings SET value = '11111111-2222-4333-9444-555555555555' "
                    "WHERE key = '__pelmiran_workspace_uuid'")
                .ok());
        ASSERT_TRUE(db.exec("ALTER TABLE run_outbox DROP COLUMN negotiation_receipt_json").ok())
            << db.errmsg();
    }
    NativeState restarted;
    approve(restarted, "main", folder);
    auto r = open(restarted, "main", folder);
    ASSERT_TRUE(r.ok()) << r.error();
    std::lock_guard lock(r.value()->mutex);
    Database& db = r.value()->db;
    EXPECT_EQ(
        db.query_text("SELECT value FROM app_settings WHERE key = '__pelmiran_workspace_uuid'")
            .value(),
        uuid_of(folder));
    EXPECT_EQ(db.query_text("SELECT type FROM pragma_table_info('run_outbox') WHERE name = "
                            "'negotiation_receipt_json'")
                  .value(),
              "TEXT");
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM schema_migrations").value(),
              static_cast<std::int64_t>(migration_list().size()));
}

class ArchiveBeforeDestructive : public WorkspaceOpener {
  protected:
    // A workspace whose ledger stops at version 12.
    fs::path workspace_at_12() {
        const auto folder = make_folder("v12");
        approve(state, "main", folder);
        NativeState first;
        approve(first, "main", folder);
        EXPECT_TRUE(open(first, "main", folder, migration_list().first(12)).ok());
        return folder;
    }
    std::vector<Migration> failing_at_13() {
        auto head = migration_list().first(12);
        std::vector<Migration> list(head.begin(), head.end());
        list.push_back(Migration{
            13, {}, [](Database&, std::string_view) { return Status(Err("v13 refused")); }, false});
        return list;
    }
};

TEST_F(ArchiveBeforeDestructive, IsTakenVerifiedAndReused) {
    ASSERT_GE(migration_list().size(), 13u);
    const auto folder = workspace_at_12();
    const std::string uuid = uuid_of(folder), key = key_of(folder);
    const auto archive = folder / migration_archive_name(uuid);
    EXPECT_EQ(archive.filename().string(), "veyrun-matter-pre-v13-" + uuid + ".db");

    const auto failing = failing_at_13();
    {
        // Another connection of this process holds the database while the archive is copied;
        // the copy goes through SQLite's own descriptor, so that connection keeps its lock.
        Database held = raw_connection(folder / "veyrun_matter.db", key);
        ASSERT_TRUE(held.query_int64("SELECT COUNT(*) FROM sqlite_master").ok());
        auto r = open(state, "main", folder, failing);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "v13 refused");
        EXPECT_TRUE(testing::holds_record_lock(::getpid(), folder / "veyrun_matter.db"));
    }
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(fs::path(archive.string() + ".tmp")));
    EXPECT_NE(file_head(archive, 15), "SQLite format 3");
    EXPECT_TRUE(verify_migration_archive(archive, key, uuid).ok());
    {
        Database a = raw_connection(archive, key);
        EXPECT_EQ(a.query_int64("SELECT MAX(version) FROM schema_migrations").value(), 12);
        EXPECT_EQ(
            a.query_text("SELECT value FROM app_settings WHERE key = '__pelmiran_workspace_uuid'")
                .value(),
            uuid);
    }
    struct stat first;
    ASSERT_EQ(::stat(archive.c_str(), &first), 0);

    // The failed attempt rolled back: the ledger still says 12, and the next attempt reuses
    // the verified archive instead of copying again.
    EXPECT_EQ(open(state, "main", folder, failing).error(), "v13 refused");
    struct stat second;
    ASSERT_EQ(::stat(archive.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

    auto done = open(state, "main", folder);
    ASSERT_TRUE(done.ok()) << done.error();
    std::lock_guard lock(done.value()->mutex);
    EXPECT_EQ(done.value()->db.query_int64("SELECT MAX(version) FROM schema_migrations").value(),
              latest_migration_version());
}

TEST_F(ArchiveBeforeDestructive, RefusesAnArchiveOfAnotherWorkspace) {
    const auto folder = workspace_at_12();
    const std::string uuid = uuid_of(folder), key = key_of(folder);
    const auto archive = folder / migration_archive_name(uuid);
    {
        Database a = raw_connection(archive, key);
        ASSERT_TRUE(
            a.exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                   "INSERT INTO app_settings VALUES ('__pelmiran_workspace_uuid', 'someone else');")
                .ok());
    }
    auto r = open(state, "main", folder);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Existing migration archive failed verification; refusing destructive migration: "
              "Migration archive belongs to a different workspace");
}

// A reader elsewhere keeps frames in the write-ahead log: the copy would miss committed
// pages, so the archive step must fail rather than archive a partial file.
TEST_F(ArchiveBeforeDestructive, RequiresACompleteCheckpoint) {
    const auto folder = workspace_at_12();
    const std::string key = key_of(folder);
    Database reader = raw_connection(folder / "veyrun_matter.db", key);
    ASSERT_TRUE(reader
                    .exec("INSERT INTO app_settings VALUES ('reader', 'holds the log');"
                          "BEGIN; SELECT COUNT(*) FROM app_settings;")
                    .ok());
    auto r = open(state, "main", folder);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Unable to checkpoint database before migration archive: "))
        << r.error();
    EXPECT_FALSE(fs::exists(folder / migration_archive_name(uuid_of(folder))));
    EXPECT_TRUE(state.connections.connections.empty());
}

TEST_F(WorkspaceOpener, LegacyTablesWithoutLedgerAreArchivedFirst) {
    for (bool with_legacy_table : {true, false}) {
        SCOPED_TRACE(with_legacy_table ? "with sync_outbox" : "without legacy tables");
        const auto folder = make_folder(with_legacy_table ? "legacy-tables" : "no-legacy-tables");
        NativeState s;
        approve(s, "main", folder);
        ASSERT_TRUE(open(s, "main", folder, minimal_list()).ok());
        {
            Database db = raw_connection(folder / "veyrun_matter.db", key_of(folder));
            ASSERT_TRUE(db.exec("DROP TABLE schema_migrations").ok());
            if (with_legacy_table) {
                ASSERT_TRUE(db.exec("CREATE TABLE sync_outbox (id TEXT)").ok());
            }
        }
        NativeState again;
        approve(again, "main", folder);
        ASSERT_TRUE(open(again, "main", folder, minimal_list()).ok());
        EXPECT_EQ(fs::exists(folder / migration_archive_name(uuid_of(folder))), with_legacy_table);
    }
}

TEST_F(WorkspaceOpener, LeftOverConversionFilesAreNotDeletedByAnotherOpening) {
    const auto folder = make_folder("converted");
    approve(state, "main", folder);
    ASSERT_TRUE(open(state, "main", folder, minimal_list()).ok());

    // A plaintext copy that no conversion journal claims may hold the only copy of some data.
    // (With the journal it is the conversion's own and is cleared: see the conversion tests.)
    write_file(folder / kPlaintextBackupCopyName, "plaintext rows");
    NativeState s;
    approve(s, "main", folder);
    ASSERT_TRUE(open(s, "main", folder, minimal_list()).ok());
    EXPECT_TRUE(fs::exists(folder / kPlaintextBackupCopyName));

    // A journal alone is cleared once the database has been checked.
    fs::remove(folder / kPlaintextBackupCopyName);
    write_file(folder / kConversionJournalName, "encrypted_activated");
    NativeState t;
    approve(t, "main", folder);
    ASSERT_TRUE(open(t, "main", folder, minimal_list()).ok());
    EXPECT_FALSE(fs::exists(folder / kConversionJournalName));
}

// Openings are serialised: two windows asking for a new folder at once get two connections
// to one database, migrated once.
TEST_F(WorkspaceOpener, ConcurrentOpeningsAreSerialised) {
    const auto folder = make_folder("shared");
    approve(state, "main", folder);
    approve(state, "second", folder);
    Result<WorkspaceConnectionHandle> a = Err("not run"), b = Err("not run");
    std::thread ta([&] { a = open(state, "main", folder); });
    std::thread tb([&] { b = open(state, "second", folder); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_NE(a.value().get(), b.value().get());
    std::lock_guard lock(a.value()->mutex);
    EXPECT_EQ(a.value()->db.query_int64("SELECT COUNT(*) FROM schema_migrations").value(),
              static_cast<std::int64_t>(migration_list().size()));
}

// The cache lock is never held while an opening waits on its files: a folder whose database
// another process keeps locked holds up no other folder. And a connection whose window moved
// on to another folder meanwhile serves its command but is not cached.
TEST_F(WorkspaceOpener, AnOpeningThatWaitsHoldsUpNoOtherFolder) {
    const auto slow = make_folder("slow"), quick = make_folder("quick");
    approve(state, "main", slow);
    approve(state, "second", quick);
    {
        NativeState created;
        approve(created, "main", slow);
        approve(created, "second", quick);
        ASSERT_TRUE(open(created, "main", slow).ok());
        ASSERT_TRUE(open(created, "second", quick).ok());
    }
    Database holder = raw_connection(slow / "veyrun_matter.db", key_of(slow));
    ASSERT_TRUE(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());

    auto waiting = std::async(std::launch::async, [&] { return open(state, "main", slow); });
    const ConnectionKey slow_key{"main", slow.string()};
    for (bool under_way = false; !under_way;
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        std::lock_guard lock(state.connections.mutex);
        under_way = state.connections.openings.count(slow_key) != 0;
    }
    auto served = open(state, "second", quick);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other folder waited for the locked one";

    ASSERT_TRUE(evict_cached_connection(state.connections, "main", slow).ok());
    ASSERT_TRUE(holder.exec("COMMIT").ok());
    holder.close();
    auto late = waiting.get();
    ASSERT_TRUE(late.ok()) << late.error();
    std::lock_guard lock(state.connections.mutex);
    EXPECT_EQ(state.connections.connections.count(slow_key), 0u);
    EXPECT_EQ(state.connections.connections.count(ConnectionKey{"second", quick.string()}), 1u);
    EXPECT_TRUE(state.connections.openings.empty());
}

}  // namespace
}  // namespace pelmiran
