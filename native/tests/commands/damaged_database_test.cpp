// A workspace database that is empty, random bytes or damaged, met by a new runner: the opener
// says so in plain words and names the newest backup, the repository road carries the cause,
// and nothing at the database's name is written, replaced or given a log beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "json/json.h"
#include "support/files.h"
#include "support/runner_workspace.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunnerSession;
using testing::write_file;

// Named with a fixed stamp (UTC) so the text's local date is known: 14:05 in India.
constexpr const char* kBackupName = "pelmiran-matter-backup-20261217-083500-000.db";
constexpr const char* kWithBackup =
    "RECOVERY_REQUIRED: The workspace database is empty or damaged. Restore it from a backup "
    "(the newest is pelmiran-matter-backup-20261217-083500-000.db, 17 Dec 2026, 14:05) or move "
    "it aside to start afresh.";
constexpr const char* kNoBackup =
    "RECOVERY_REQUIRED: The workspace database is empty or damaged, and there is no backup of "
    "it in the workspace folder. Restore a backup kept elsewhere or move the file aside to start "
    "afresh.";
constexpr const char* kDamaged =
    "RECOVERY_REQUIRED: The workspace database is damaged (integrity check failed). Restore it "
    "from a backup.";

std::string random_bytes(std::size_t count) {
    std::mt19937 gen(55);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// initialize_database answers the opener's text as it is.
Json failure(const std::string& message) {
    return {{"error", message}};
}

Json persistence(const std::string& cause) {
    return {{"error",
             {{"code", "PERSISTENCE_ERROR"},
              {"details", {{"cause", cause}}},
              {"message", "The local repository operation failed"}}}};
}

// What stands at the database's names: the file's digest and which companions exist.
struct Files {
    std::string digest;
    bool wal = false, shm = false, journal = false;
    friend bool operator==(const Files&, const Files&) = default;
};
Files files_of(const fs::path& db) {
    return {sha256_hex(read_file(db)), fs::exists(db.string() + "-wal"),
            fs::exists(db.string() + "-shm"), fs::exists(db.string() + "-journal")};
}

class DamagedDatabase : public testing::RunnerWorkspace {
  protected:
    void SetUp() override {
        ::setenv("TZ", "Asia/Kolkata", 1);
        testing::RunnerWorkspace::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(send({{"type", "matterCreate"}, {"id", "m1"}, {"name", "State v. Rao"}}, "m1"),
                  "ok")
            << last.dump();
        const Json backup = runner->call(
            {{"command", "create_database_backup"}, {"args", {{"workspacePath", ws}}}});
        ASSERT_TRUE(backup.contains("ok")) << backup.dump();
        fs::rename(backup["ok"]["backupPath"].get<std::string>(), fs::path(ws) / kBackupName);
        schema_page = std::stoll(text(
            "SELECT rootpage FROM sqlite_master WHERE type='table' AND name='schema_migrations'"));
        runner.reset();  // the cached connection closes; the file stands alone
        ASSERT_FALSE(fs::exists(database().string() + "-wal"));
        healthy = read_file(database());
    }
    void TearDown() override { ::unsetenv("TZ"); }

    fs::path database() const { return fs::path(ws) / "veyrun_matter.db"; }
    Json call(RunnerSession& r, const std::string& command, const std::string& window = "main") {
        return r.call(
            {{"command", command}, {"args", {{"workspacePath", ws}}}, {"window", window}});
    }
    Json query(RunnerSession& r, const std::string& window = "main") {
        return r.call({{"command", "execute_repository_query"},
                       {"window", window},
                       {"args",
                        {{"workspacePath", ws},
                         {"envelope", {{"version", 1}, {"query", {{"type", "matterList"}}}}}}}});
    }

    std::int64_t schema_page = 0;
    std::string healthy;
};

TEST_F(DamagedDatabase, IsNeverReplacedAndSaysWhatToDo) {
    const std::size_t page = 4096;
    ASSERT_EQ(healthy.size() % page, 0u);
    ASSERT_GT(schema_page, 1);
    std::string one_bad_page = healthy;
    for (std::size_t i = 0; i < 64; ++i) one_bad_page[(schema_page - 1) * page + 200 + i] ^= 0x5a;

    struct Case {
        const char* label;
        std::string bytes;
        bool keep_backup;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"an emptied database", "", true, kWithBackup},
        {"an emptied database without a backup", "", false, kNoBackup},
        {"random bytes, whole pages", random_bytes(3 * page), true, kWithBackup},
        {"random bytes, no whole page", random_bytes(5000), false, kNoBackup},
        {"another program's file", "%PDF-1.7\nnot a workspace\n", true, kWithBackup},
        {"one damaged page", one_bad_page, true, kDamaged},
    };
    const fs::path backup = fs::path(ws) / kBackupName;
    const std::string backup_bytes = read_file(backup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(database(), c.bytes);
        if (c.keep_backup)
            write_file(backup, backup_bytes);
        else
            fs::remove(backup);
        const Files before = files_of(database());

        RunnerSession fresh(dir.path(), /*memory_keystore=*/false);
        ASSERT_EQ(fresh.call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
                  Json({{"ok", ws}}));
        EXPECT_EQ(call(fresh, "initialize_database"), failure(c.text));
        // The repository road keeps its fixed message and carries the cause for the page.
        EXPECT_EQ(query(fresh), persistence("damaged"));
        EXPECT_EQ(call(fresh, "initialize_database"), failure(c.text)) << "asked again";

        EXPECT_EQ(files_of(database()), before) << "the database was written";
        // The locked screen's list: the backup that the text names, or none.
        const Json listed = call(fresh, "list_workspace_backups");
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        const Json& backups = listed["ok"]["backups"];
        ASSERT_EQ(backups.size(), c.keep_backup ? 1u : 0u);
        if (c.keep_backup) {
            EXPECT_EQ(backups[0]["name"], kBackupName);
            EXPECT_EQ(backups[0]["createdAt"], "2026-12-17T08:35:00+00:00");
            EXPECT_EQ(backups[0]["path"], backup.string());
            EXPECT_EQ(backups[0]["sizeBytes"], backup_bytes.size());
        }
    }

    // The healthy file back in place opens as before, with its matter: nothing was lost.
    write_file(database(), healthy);
    RunnerSession fresh(dir.path(), /*memory_keystore=*/false);
    ASSERT_EQ(fresh.call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
              Json({{"ok", ws}}));
    EXPECT_EQ(call(fresh, "initialize_database"),
              Json({{"ok", "Database initialized successfully"}}));
    EXPECT_NE(query(fresh).dump().find("State v. Rao"), std::string::npos);
}

TEST_F(DamagedDatabase, TheRepositoryRoadNamesEachCause) {
    RunnerSession fresh(dir.path(), /*memory_keystore=*/false);
    // Not approved for this window: the folder is not even looked at.
    EXPECT_EQ(query(fresh), persistence("not_approved"));
    ASSERT_EQ(fresh.call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
              Json({{"ok", ws}}));

    // A database whose key is not this workspace's: the key is what is missing, and with no
    // backup that opens under the workspace key the lawyer is sent to the recovery key.
    fs::remove(fs::path(ws) / kBackupName);
    write_file(database(), random_bytes(2 * 4096));
    EXPECT_EQ(call(fresh, "initialize_database"),
              failure("RECOVERY_REQUIRED: The workspace key cannot decrypt this database"));
    EXPECT_EQ(query(fresh), persistence("recovery_required"));

    // A healthy file answers as ever; the other window is still refused.
    write_file(database(), healthy);
    EXPECT_NE(query(fresh).dump().find("State v. Rao"), std::string::npos);
    EXPECT_EQ(query(fresh, "second"), persistence("not_approved"));
}

}  // namespace
}  // namespace pelmiran
