// What stands at a name is not always a file. Through the headless runner: FIFOs and device
// nodes (made inside the test's own folder, never under /dev) at each name the workspace uses
// and at each path argument, links planted in the workspace folder, NUL bytes in path
// arguments and in JSON texts. Each answers its refusal, never waits, and leaves what it found
// where it was; nothing is created outside the test's folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "json/json.h"
#include "support/files.h"
#include "support/invoke_runner.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::RunnerSession;

enum class Special { Fifo, Device };

// Makes the special file; false when this machine does not allow it (device nodes need root).
bool make_special(const fs::path& path, Special kind) {
    if (kind == Special::Fifo) return ::mkfifo(path.c_str(), 0666) == 0;
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

struct Identity {
    dev_t dev;
    ino_t ino;
    mode_t type;
};
std::optional<Identity> identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT)};
}

Json native_failure(const std::string& message) {
    return {
        {"error",
         {{"version", 1}, {"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}}}};
}

Json call(const std::string& command, Json args, const std::string& window = "main") {
    return {{"command", command}, {"args", std::move(args)}, {"window", window}};
}

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

class HostilePaths : public ::testing::Test {
  protected:
    // A new workspace folder approved for the window "main".
    std::string fresh_workspace(RunnerSession& runner, const std::string& name) {
        fs::create_directories(dir / name);
        const std::string ws = fs::canonical(dir / name).string();
        EXPECT_EQ(runner.call(call("allow_workspace_path", {{"path", ws}})), Json({{"ok", ws}}));
        return ws;
    }
    testing::TempDir dir;
};

// A FIFO or a device at each name the opening reads or replaces, and at each path argument.
TEST_F(HostilePaths, SpecialFilesAreRefusedWhereTheyStand) {
    RunnerSession runner(dir.path());
    // A folder of another window that must keep being served between the cases.
    fs::create_directories(dir / "elsewhere");
    const std::string elsewhere = fs::canonical(dir / "elsewhere").string();
    ASSERT_EQ(runner.call(call("allow_workspace_path", {{"path", elsewhere}}, "other")),
              Json({{"ok", elsewhere}}));

    struct Case {
        std::string label;
        std::string name;  // inside the workspace folder, or (when `argument` is set) beside it
        std::string argument;
        std::string command;
        Json expected;
        bool plaintext_database = false;
        bool initialized = false;
    };
    const std::string kRegular = "Workspace database must be a regular file";
    const std::vector<Case> cases = {
        {"database, opening", "veyrun_matter.db", "", "initialize_database",
         Json({{"error", kRegular}})},
        {"database, encryption status", "veyrun_matter.db", "", "get_workspace_encryption_status",
         native_failure(kRegular)},
        {"database, backup", "veyrun_matter.db", "", "create_database_backup",
         Json({{"error", kRegular}})},
        {"write-ahead log", "veyrun_matter.db-wal", "", "initialize_database",
         Json({{"error", kRegular}})},
        {"shared memory", "veyrun_matter.db-shm", "", "initialize_database",
         Json({{"error", kRegular}})},
        {"rollback journal", "veyrun_matter.db-journal", "", "initialize_database",
         Json({{"error", kRegular}})},
        {"identity file", ".veyrun-workspace.json", "", "initialize_database",
         Json({{"error", "Workspace identity manifest is invalid"}})},
        {"restore marker", ".pelmiran-db-restore", "", "initialize_database",
         Json({{"error", "Restore marker is not a regular file"}})},
        {"plaintext copy", "veyrun_matter.plaintext-backup.db", "", "initialize_database",
         Json({{"error", "Plaintext backup copy is not a regular file"}})},
        {"conversion journal", ".pelmiran-db-migration", "", "initialize_database",
         Json({{"error", "Migration journal is not a regular file"}}), true},
        {"recoveryPath, import", "chosen.pelmiran-recovery", "recoveryPath",
         "import_workspace_recovery_key",
         native_failure("Recovery-key file is invalid or too large"), false, true},
        {"recoveryPath, restore", "chosen.pelmiran-recovery", "recoveryPath",
         "schedule_database_restore", native_failure("Recovery-key file is invalid or too large"),
         false, true},
        {"backupPath, restore", "chosen-backup.db", "backupPath", "schedule_database_restore",
         native_failure("Selected backup is invalid or exceeds the restore limit"), false, true},
        {"destinationPath, recovery-key export", "chosen.pelmiran-recovery", "destinationPath",
         "export_workspace_recovery_key",
         native_failure(
             "Unable to create recovery-key file without overwriting existing data: File exists"),
         false, true},
        {"path, export", "chosen-export.docx", "path", "write_selected_export",
         Json({{"error", "Unable to finalize export: destination is not a regular file"}})},
        {"destinationPath, controlled export", "chosen-export.pdf", "destinationPath",
         "consume_controlled_export",
         Json({{"error", "Controlled export refuses to overwrite an existing file"}}), false, true},
    };

    int n = 0;
    for (Special kind : {Special::Fifo, Special::Device}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind == Special::Fifo ? "FIFO at " : "device node at ") +
                         c.label);
            const std::string ws = fresh_workspace(runner, "ws" + std::to_string(n++));
            if (c.initialized) {
                ASSERT_EQ(runner.call(call("initialize_database", {{"workspacePath", ws}})),
                          Json({{"ok", "Database initialized successfully"}}));
            }
            if (c.plaintext_database) {
                auto plain = Database::open(ws + "/veyrun_matter.db");
                ASSERT_TRUE(plain.ok() && plain->exec("CREATE TABLE notes(body TEXT)").ok());
            }
            const fs::path special = c.argument.empty() ? fs::path(ws) / c.name
                                                        : dir / ("s" + std::to_string(n)) / c.name;
            fs::create_directories(special.parent_path());
            if (!make_special(special, kind)) {
                ASSERT_EQ(kind, Special::Device) << "mkfifo failed";
                GTEST_SKIP() << "device nodes cannot be made here (not root)";
            }
            const auto before = identity(special);

            Json args = {{"workspacePath", ws}};
            if (c.command == "write_selected_export")
                args = {{"path", special.string()}, {"contents", {1, 2, 3}}};
            if (c.command == "import_workspace_recovery_key")
                args.update(
                    {{"recoveryPath", special.string()}, {"passphrase", "correct horse battery"}});
            if (c.command == "schedule_database_restore") {
                const fs::path regular = dir / ("r" + std::to_string(n));
                write_file(regular, "not a key, not a backup");
                args.update({{"backupPath",
                              c.argument == "backupPath" ? special.string() : regular.string()},
                             {"recoveryPath",
                              c.argument == "recoveryPath" ? special.string() : regular.string()},
                             {"passphrase", "correct horse battery"}});
            }
            if (c.command == "export_workspace_recovery_key")
                args.update({{"destinationPath", special.string()},
                             {"passphrase", "correct horse battery"}});
            if (c.command == "consume_controlled_export")
                args.update({{"destinationPath", special.string()},
                             {"authorization", "controlled-export:00"}});
            if (c.argument == "path" || c.argument == "destinationPath") {
                ASSERT_EQ(runner.call({{"grant", special.string()}, {"dialog", "save"}}),
                          Json({{"ok", nullptr}}));
            }

            EXPECT_EQ(runner.call(call(c.command, args), 20000), c.expected);
            const auto after = identity(special);
            ASSERT_TRUE(after.has_value()) << "the special file was removed";
            EXPECT_EQ(after->ino, before->ino) << "the special file was replaced";
            EXPECT_EQ(after->type, before->type);
            // The process is not stuck: another window's folder is served right after.
            EXPECT_EQ(
                runner.call(call("initialize_database", {{"workspacePath", elsewhere}}, "other")),
                Json({{"ok", "Database initialized successfully"}}));
        }
    }
}

// Links planted in the workspace folder at the database's names, pointing out of it.
TEST_F(HostilePaths, LinksAtTheDatabaseNamesAreRefused) {
    RunnerSession runner(dir.path());
    fs::create_directories(dir / "outside");
    int n = 0;
    for (std::string suffix : {"", "-wal", "-shm", "-journal"}) {
        SCOPED_TRACE("link at veyrun_matter.db" + suffix);
        const std::string ws = fresh_workspace(runner, "linked" + std::to_string(n++));
        const fs::path target = dir / "outside" / ("planted" + std::to_string(n) + suffix);
        fs::create_symlink(target, fs::path(ws) / ("veyrun_matter.db" + suffix));
        EXPECT_EQ(runner.call(call("initialize_database", {{"workspacePath", ws}})),
                  Json({{"error", "Workspace database must be a regular file"}}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)))
            << "a file was created outside the workspace";
    }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// Every path argument of every command refuses a NUL byte before any use: "W\0/../../etc"
// would otherwise act as the approved folder W.
TEST_F(HostilePaths, ANulByteInAnyPathArgumentIsRefused) {
    fs::create_directories(dir / "W");
    const std::string w = fs::canonical(dir / "W").string();
    const std::string cut = w + std::string("\0/../../etc", 11);
    std::vector<Json> lines = {call("allow_workspace_path", {{"path", w}})};
    std::vector<std::string> labels;
    for (const CommandRow& row : command_table()) {
        for (const ArgSpec& tried : row.args) {
            if (!is_path_argument(tried.key)) continue;
            Json args = Json::object();
            for (const ArgSpec& spec : row.args) {
                Json value = "x";
                if (spec.type == ArgType::Bytes) value = Json::array();
                if (spec.type == ArgType::Count) value = 0;
                if (spec.type == ArgType::Bool) value = false;
                if (spec.type == ArgType::Any) value = Json::object();
                if (spec.key == tried.key) value = cut;
                args[std::string(spec.key)] = value;
            }
            lines.push_back(call(std::string(row.name), args));
            labels.push_back(std::string(row.name) + " " + std::string(tried.key));
        }
    }
    ASSERT_GE(labels.size(), 12u);
    const auto out = testing::run_invoke(dir, lines, "--memory-keystore");
    ASSERT_EQ(out.size(), lines.size());
    EXPECT_EQ(out[0], Json({{"ok", w}}));
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(out[i + 1], Json({{"error", "Path contains null bytes"}})) << labels[i];
    EXPECT_FALSE(fs::exists(fs::path(w) / "veyrun_matter.db")) << "the cut path was used";
    EXPECT_FALSE(fs::exists(fs::path(w) / ".veyrun-workspace.json")) << "the cut path was used";
}

// A raw NUL would end the JSON reader's input and let trailing data through.
TEST_F(HostilePaths, ANulByteInAJsonTextIsRefused) {
    fs::create_directories(dir / "ws");
    const std::string ws = fs::canonical(dir / "ws").string();
    write_file(fs::path(ws) / ".veyrun-workspace.json",
               std::string("{\n  \"schemaVersion\": 1,\n  \"workspaceUuid\": "
                           "\"0b5cbb8e-97f3-4a5c-9a39-4e2d5f8e2c11\"\n}") +
                   std::string("\0junk", 5));
    const fs::path recovery = dir / "key.pelmiran-recovery";
    write_file(recovery, std::string("{}\0{\"type\":1}", 13));
    const std::string allow = json_text(call("allow_workspace_path", {{"path", ws}}));
    const std::string input =
        allow + "\n" + json_text(call("initialize_database", {{"workspacePath", ws}})) + "\n" +
        json_text(
            call("import_workspace_recovery_key", {{"workspacePath", ws},
                                                   {"recoveryPath", recovery.string()},
                                                   {"passphrase", "correct horse battery"}})) +
        "\n" + allow + std::string("\0{\"junk\":1}", 11) + "\n";
    const auto out = testing::run_invoke_text(dir, input, "--memory-keystore");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(
        parse_json(out[1]).value(),
        Json({{"error", "Workspace identity manifest is invalid: JSON text holds a NUL byte"}}));
    EXPECT_EQ(parse_json(out[2]).value(),
              native_failure("Recovery-key file is invalid: JSON text holds a NUL byte"));
    EXPECT_EQ(parse_json(out[3]).value(),
              Json({{"error", "input line is not JSON: JSON text holds a NUL byte"}}));
}

}  // namespace
}  // namespace pelmiran
