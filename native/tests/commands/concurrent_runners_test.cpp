// Several processes on one real encrypted workspace at once: runner processes (the
// application's router, commands and opener) and direct SQLCipher connections of the test
// process, with the workspace key in the session's Secret Service so they all share it.
//
// What they prove: a runner keeps SQLite's record locks through every command (so another
// process's close never takes the workspace for unused and deletes its log), no acknowledged
// command is lost to a second writer or to a crash, and two writers wait for each other
// instead of failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/encrypted_file.h"
#include "json/json.h"
#include "secure_storage/key_vault.h"
#include "support/direct_workspace.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"
#include "workspace/keys.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::chronology_add;
using testing::envelope;
using testing::holds_record_lock;
using testing::repository_call;
using testing::RunnerSession;

class ConcurrentRunners : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "ws");
        ws = fs::canonical(dir / "ws").string();
        db = fs::path(ws) / "veyrun_matter.db";
    }

    Json call(std::string_view command, Json args = Json::object()) {
        args["workspacePath"] = ws;
        return {{"command", std::string(command)}, {"args", std::move(args)}};
    }
    Json allow() { return {{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}; }

    std::string uuid() {
        std::ifstream in(fs::path(ws) / ".veyrun-workspace.json");
        return parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
            .value()["workspaceUuid"]
            .get<std::string>();
    }
    Json matter_create(const std::string& command_id, const std::string& matter,
                       std::int64_t expected) {
        return repository_call(
            ws,
            envelope(command_id, "workspace", uuid(), matter, expected,
                     {{"type", "matterCreate"}, {"id", matter}, {"name", "State v. " + matter}}));
    }

    // A keyed connection of the test process itself: another process to the runners.
    Database direct() { return testing::open_direct_workspace(ws); }
    // Opens the workspace in another process and closes it again, as the sqlcipher shell, a
    // backup tool or a second instance does. Its close checkpoints and deletes the log unless
    // it sees another process still holding the database.
    void open_and_close_elsewhere() {
        Database other = direct();
        EXPECT_TRUE(other.query_int64("SELECT COUNT(*) FROM chronology").ok());
    }
    std::int64_t count(const std::string& sql) {
        Database d = direct();
        auto n = d.query_int64(sql);
        EXPECT_TRUE(n.ok()) << n.error();
        return n.ok() ? n.value() : -1;
    }
    void expect_sound() {
        Database d = direct();
        EXPECT_EQ(d.query_text("PRAGMA integrity_check").value().value_or(""), "ok");
        // cipher_integrity_check answers one row per damaged page and nothing when all is well.
        auto st = d.prepare("PRAGMA cipher_integrity_check");
        ASSERT_TRUE(st.ok()) << st.error();
        auto row = st->step();
        ASSERT_TRUE(row.ok()) << row.error();
        EXPECT_FALSE(row.value()) << st->column_text(0);
    }

    testing::TempDir dir;
    std::string ws;
    fs::path db;
};

TEST_F(ConcurrentRunners, ARunnerKeepsItsLocksAndACrashKeepsEveryAcknowledgedCommand) {
    RunnerSession app(dir.path(), /*memory_keystore=*/false);
    ASSERT_EQ(app.call(allow()), Json({{"ok", ws}}));
    ASSERT_EQ(app.call(call("initialize_database")),
              Json({{"ok", "Database initialized successfully"}}));
    EXPECT_TRUE(holds_record_lock(app.pid(), db)) << "after opening the workspace";

    const Json status = app.call(call("get_workspace_encryption_status"));
    EXPECT_EQ(status["ok"]["unlockable"], true) << status;
    EXPECT_TRUE(holds_record_lock(app.pid(), db)) << "after the encryption status";

    const Json backup = app.call(call("create_database_backup"));
    ASSERT_TRUE(backup.contains("ok")) << backup;
    EXPECT_TRUE(holds_record_lock(app.pid(), db)) << "after a backup";

    const Json integrity = app.call(call("check_database_integrity"));
    EXPECT_EQ(integrity["ok"]["healthy"], true) << integrity;
    EXPECT_TRUE(holds_record_lock(app.pid(), db)) << "after the integrity check";

    ASSERT_TRUE(app.call(matter_create("c-m1", "m1", 0)).contains("ok"));
    constexpr int kCommands = 30;
    for (int i = 0; i < kCommands; ++i) {
        // Another program opens and closes the workspace now and then while the runner works.
        if (i % 10 == 0) {
            open_and_close_elsewhere();
            EXPECT_TRUE(fs::exists(db.native() + "-wal"))
                << "another process deleted the log in use";
        }
        const Json added = app.call(repository_call(
            ws, chronology_add("c" + std::to_string(i), "e" + std::to_string(i), i)));
        ASSERT_TRUE(added.contains("ok")) << added;
        ASSERT_EQ(added["ok"]["revision"], i + 1);
    }
    EXPECT_TRUE(holds_record_lock(app.pid(), db)) << "after the commands";
    open_and_close_elsewhere();

    // Killed with every command acknowledged: none of them may be missing afterwards.
    app.kill();
    EXPECT_EQ(count("SELECT COUNT(*) FROM chronology WHERE matter_id = 'm1'"), kCommands);
    EXPECT_EQ(count("SELECT revision FROM domain_revisions WHERE scope_type = 'matter' AND "
                    "scope_id = 'm1'"),
              kCommands);
    expect_sound();
}

struct WriterLog {
    std::vector<std::int64_t> accepted_at;  // the expected revision of each accepted command
    int conflicts = 0;
    std::vector<std::string> failures;
};

// Sends `count` chronology entries to one matter. A REVISION_CONFLICT must name a revision
// other than the one sent (the matter really moved on); the entry is then sent again, under a
// new command id, at the revision the conflict names.
WriterLog write_entries(RunnerSession& runner, const std::string& ws, const std::string& matter,
                        const std::string& writer, int count, std::int64_t start_revision) {
    WriterLog log;
    std::int64_t expected = start_revision;
    int attempt = 0;
    for (int i = 0; i < count && log.failures.size() < 5;) {
        const std::string id = writer + "-" + std::to_string(i);
        const Json answer = runner.call(repository_call(
            ws, chronology_add(id + "-try" + std::to_string(attempt++), id, expected, matter)));
        if (answer.contains("ok")) {
            if (answer["ok"]["revision"] != expected + 1)
                log.failures.push_back("accepted at " + std::to_string(expected) + " gave " +
                                       answer.dump());
            log.accepted_at.push_back(expected);
            expected = answer["ok"]["revision"].get<std::int64_t>();
            ++i;
        } else if (answer["error"].is_object() && answer["error"]["code"] == "REVISION_CONFLICT") {
            const std::int64_t current = answer["error"]["current_revision"];
            if (current == expected)
                log.failures.push_back("conflict at an unchanged revision " + answer.dump());
            expected = current;
            ++log.conflicts;
        } else {
            log.failures.push_back(answer.dump());
        }
    }
    return log;
}

TEST_F(ConcurrentRunners, TwoWritersLoseNoAcknowledgedCommand) {
    RunnerSession a(dir.path(), /*memory_keystore=*/false);
    RunnerSession b(dir.path(), /*memory_keystore=*/false);
    ASSERT_EQ(a.call(allow()), Json({{"ok", ws}}));
    ASSERT_EQ(a.call(call("initialize_database")),
              Json({{"ok", "Database initialized successfully"}}));
    ASSERT_EQ(b.call(allow()), Json({{"ok", ws}}));
    ASSERT_TRUE(a.call(matter_create("c-ma", "ma", 0)).contains("ok"));
    ASSERT_TRUE(a.call(matter_create("c-mb", "mb", 1)).contains("ok"));
    ASSERT_TRUE(a.call(matter_create("c-ms", "ms", 2)).contains("ok"));

    constexpr int kEach = 400;
    auto both = [&](const std::string& matter_a, const std::string& matter_b, WriterLog& la,
                    WriterLog& lb) {
        std::thread ta([&] { la = write_entries(a, ws, matter_a, "a-" + matter_a, kEach, 0); });
        std::thread tb([&] { lb = write_entries(b, ws, matter_b, "b-" + matter_b, kEach, 0); });
        ta.join();
        tb.join();
        EXPECT_TRUE(la.failures.empty()) << la.failures.front();
        EXPECT_TRUE(lb.failures.empty()) << lb.failures.front();
    };

    // Separate matters: nothing conflicts, nothing fails, nothing is lost.
    WriterLog separate_a, separate_b;
    both("ma", "mb", separate_a, separate_b);
    EXPECT_EQ(separate_a.conflicts + separate_b.conflicts, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chronology WHERE matter_id = 'ma'"), kEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chronology WHERE matter_id = 'mb'"), kEach);

    // One matter: each revision is taken by exactly one accepted command.
    WriterLog same_a, same_b;
    both("ms", "ms", same_a, same_b);
    std::set<std::int64_t> taken(same_a.accepted_at.begin(), same_a.accepted_at.end());
    for (std::int64_t r : same_b.accepted_at)
        EXPECT_TRUE(taken.insert(r).second) << "two commands accepted at revision " << r;
    EXPECT_EQ(taken.size(), 2u * kEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chronology WHERE matter_id = 'ms'"), 2 * kEach);
    EXPECT_EQ(count("SELECT revision FROM domain_revisions WHERE scope_type = 'matter' AND "
                    "scope_id = 'ms'"),
              2 * kEach);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE matter_id IN ('ma', 'mb', 'ms')"),
              4 * kEach);
    std::cout << "[          ] same-matter conflicts: " << same_a.conflicts << " + "
              << same_b.conflicts << "\n";

    EXPECT_TRUE(holds_record_lock(a.pid(), db));
    EXPECT_TRUE(holds_record_lock(b.pid(), db));
    a.kill();
    b.kill();
    EXPECT_EQ(count("SELECT COUNT(*) FROM chronology"), 4 * kEach);
    expect_sound();
}

}  // namespace
}  // namespace pelmiran
