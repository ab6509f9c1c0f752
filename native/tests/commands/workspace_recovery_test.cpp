/*
 * Tests the recovery-key, restore and sign-in commands through a child process that answers each
 * JSON line with one JSON line, and the encryption status mostly by calling its function directly.
 * Approvals and in-memory keys last as long as one child, so a test approves its folder first and
 * keeps the same Runner for the steps that build on each other. The child's HOME is a temporary
 * directory, which lets the test inspect or damage the files it writes between two calls. Replies
 * are mostly compared as whole JSON values, so error texts are part of what is fixed here.
 */
#include "commands/workspace_recovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "db/encrypted_file.h"
#include "secure_storage/auth_state.h"
#include "secure_storage/recovery_file.h"
#include "support/files.h"
#include "support/workspace_fixture.h"
#include "workspace/database_files.h"
#include "workspace/opener.h"
#include "workspace/restore_activation.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::kFixtureKey;
using testing::TempDir;
using testing::Workspace;

const fs::path kKnownAnswer =
    fs::path(PELMIRAN_TEST_FIXTURES) / "recovery" / "known-answer.pelmiran-recovery";
// Holds characters outside ASCII, so the known-answer import also covers passphrases of that kind.
const std::string kKnownPassphrase = "Vakalatnama-2026 \u0928\u094d\u092f\u093e\u092f";
// 64 hex digits in mixed case on purpose: the export test expects the same spelling back, so a key
// normalised to one case along the way would fail.
const std::string kKnownKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

// The headless runner as a child process, driven one line at a time so a test can change
// files between two calls of one run.
class Runner {
  public:
    // Starts the child with its standard input and output on two pipes. A failed pipe throws here,
    // before anything is forked.
    explicit Runner(const fs::path& home, bool memory_keystore = true) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        // The child closes its copy of in[1]; if it kept that write end open, its own input would
        // never reach end of file. exec returns only on failure, and _exit then ends the child
        // without running the test program's exit handlers or flushing its copied buffers.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::freopen("/dev/null", "w", stderr);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
            const std::string bin = PELMIRAN_BIN_DIR "/pelmiran-invoke";
            if (memory_keystore)
                ::execl(bin.c_str(), bin.c_str(), "--memory-keystore", nullptr);
            else
                ::execl(bin.c_str(), bin.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed the child's ends by now. Had it kept out[1] open, reading from a
        // child that died would block instead of reaching end of file.
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    // Closing to_ gives the child end of file on its input, and only then is it waited for. The
    // other way round, parent and child could each wait for the other.
    ~Runner() {
        std::fclose(to_);
        std::fclose(from_);
        ::waitpid(pid_, nullptr, 0);
    }
    Json call(const std::string& command, Json args, const std::string& window = "main") {
        return line({{"command", command}, {"args", std::move(args)}, {"window", window}});
    }
    // Sends one request and blocks until its whole answer line is in, so requests and answers stay
    // in step. Without the flush the request could sit in the buffer while both sides wait.
    Json line(const Json& input) {
        std::string text = json_text(input) + "\n";
        std::fwrite(text.data(), 1, text.size(), to_);
        std::fflush(to_);
        std::string answer;
        // c is an int so that EOF stays distinct from a byte of value 0xFF.
        for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer += static_cast<char>(c);
        auto parsed = parse_json(answer);
        // An answer that doesn't parse, including the empty one from a child that has exited,
        // becomes a JSON string. The comparison in the test then fails and prints it.
        return parsed.ok() ? parsed.value() : Json("unreadable: " + answer);
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Builds the complete error reply, so an equality check covers the code and version as well as the
// message.
Json failure(const std::string& message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}
// The reply of a command that succeeds with nothing to return.
const Json kNull = {{"ok", nullptr}};

TEST(RecoveryCommands, KnownAnswerImportThenExportThenImportElsewhere) {
    TempDir home;
    fs::create_directories(home / "a");
    fs::create_directories(home / "b");
    const std::string a = fs::canonical(home / "a").string(),
                      b = fs::canonical(home / "b").string();
    const std::string exported = a + "/backup key.pelmiran-recovery";
    Runner run(home.path());
    ASSERT_EQ(run.call("allow_workspace_path", {{"path", a}}), Json({{"ok", a}}));
    ASSERT_EQ(run.call("allow_workspace_path", {{"path", b}}, "second"), Json({{"ok", b}}));

    // A folder with neither identity nor database takes the known key and gains an identity.
    EXPECT_EQ(run.call("import_workspace_recovery_key", {{"workspacePath", a},
                                                         {"recoveryPath", kKnownAnswer.string()},
                                                         {"passphrase", kKnownPassphrase}}),
              kNull);
    EXPECT_TRUE(fs::exists(home / "a" / ".veyrun-workspace.json"));

    const Json export_args = {
        {"workspacePath", a}, {"destinationPath", exported}, {"passphrase", "a new passphrase"}};
    // The destination lies inside the approved folder, but that isn't enough: the export also
    // needs a grant for this exact path.
    EXPECT_EQ(run.call("export_workspace_recovery_key", export_args),
              failure("Recovery-key export path was not approved by the native save dialog"));
    EXPECT_FALSE(fs::exists(exported));
    // A line with "grant" in place of "command" plays the part of the save dialog and records the
    // path as chosen by the user.
    ASSERT_EQ(run.line({{"grant", exported}, {"dialog", "save"}}), kNull);
    EXPECT_EQ(run.call("export_workspace_recovery_key", export_args), kNull);
    // Never replaced, even with a grant.
    EXPECT_EQ(
        run.call("export_workspace_recovery_key", export_args)["error"]["details"]["message"]
            .get<std::string>()
            .rfind("Unable to create recovery-key file without overwriting existing data: ", 0),
        0u);

    // The exported file opens with the new passphrase and carries the key as it was stored.
    auto env = read_recovery_envelope(exported);
    // Opened in the test process and not by the child, so the file is checked on its own and not
    // merely by importing it again.
    ASSERT_TRUE(env.ok()) << env.error();
    EXPECT_EQ(decrypt_recovery_key(env.value(), "a new passphrase").value(), kKnownKey);
    EXPECT_EQ(
        run.call(
            "import_workspace_recovery_key",
            {{"workspacePath", b}, {"recoveryPath", exported}, {"passphrase", "a new passphrase"}},
            "second"),
        kNull);
    // Folder b has gained a key but has no database yet, so it counts as neither encrypted nor
    // unlockable.
    EXPECT_EQ(run.call("get_workspace_encryption_status", {{"workspacePath", b}}, "second"),
              Json({{"ok",
                     {{"encrypted", false},
                      {"keyAvailable", true},
                      {"recoveryRequired", false},
                      {"unlockable", false}}}}));
}

TEST(RecoveryCommands, FailureTextsThroughTheRunner) {
    TempDir home;
    fs::create_directories(home / "w");
    const std::string w = fs::canonical(home / "w").string();
    { std::ofstream(home / "w" / "big.pelmiran-recovery") << std::string(65537, ' '); }
    { std::ofstream(home / "w" / "backup.db") << "not a database at all, but not empty either"; }
    Runner run(home.path());
    ASSERT_EQ(run.call("allow_workspace_path", {{"path", w}}), Json({{"ok", w}}));
    const std::string known = kKnownAnswer.string();
    struct Case {
        std::string command;
        Json args;
        std::string message;
    };
    // "elevenchars" has 11 characters and fails the length check; "twelve chars" has 12 with its
    // space, passes it and fails on decryption. A folder given as the recovery file gets the same
    // text as a file of 65537 bytes, one more than 64 KiB. The restore cases show an order too: a
    // missing backup is reported before the missing workspace key, while an existing junk file
    // gets as far as the key check.
    const std::vector<Case> cases = {
        {"export_workspace_recovery_key",
         {{"workspacePath", w},
          {"destinationPath", w + "/k.pelmiran-recovery"},
          {"passphrase", "long enough pass"}},
         "RECOVERY_REQUIRED: No workspace encryption key is available"},
        {"import_workspace_recovery_key",
         {{"workspacePath", w}, {"recoveryPath", known}, {"passphrase", "elevenchars"}},
         "Recovery passphrase must contain at least 12 characters"},
        {"import_workspace_recovery_key",
         {{"workspacePath", w}, {"recoveryPath", known}, {"passphrase", "twelve chars"}},
         "Recovery passphrase is incorrect or the file was modified"},
        {"import_workspace_recovery_key",
         {{"workspacePath", w}, {"recoveryPath", w}, {"passphrase", "twelve chars"}},
         "Recovery-key file is invalid or too large"},
        {"import_workspace_recovery_key",
         {{"workspacePath", w},
          {"recoveryPath", w + "/big.pelmiran-recovery"},
          {"passphrase", "twelve chars"}},
         "Recovery-key file is invalid or too large"},
        {"import_workspace_recovery_key",
         {{"workspacePath", home.path().string()},
          {"recoveryPath", known},
          {"passphrase", kKnownPassphrase}},
         "Workspace access has not been approved for this application session"},
        {"schedule_database_restore",
         {{"workspacePath", w},
          {"backupPath", w + "/none.db"},
          {"recoveryPath", known},
          {"passphrase", kKnownPassphrase}},
         "Selected backup is invalid or exceeds the restore limit"},
        {"schedule_database_restore",
         {{"workspacePath", w},
          {"backupPath", w + "/backup.db"},
          {"recoveryPath", known},
          {"passphrase", kKnownPassphrase}},
         "RECOVERY_REQUIRED: The current workspace key is unavailable"},
        {"get_workspace_encryption_status",
         {{"workspacePath", home.path().string()}},
         "Workspace access has not been approved for this application session"},
        {"secure_auth_set",
         {{"value", std::string(65537, 'x')}},
         "Authentication state exceeds the protected storage limit"},
    };
    // No case may leave a key behind, since the restore case expects the workspace to have none
    // after several refused imports.
    for (const auto& c : cases)
        EXPECT_EQ(run.call(c.command, c.args), failure(c.message)) << c.command << " " << c.message;

    // After the key is in place, the export checks the passphrase before the extension.
    ASSERT_EQ(
        run.call("import_workspace_recovery_key",
                 {{"workspacePath", w}, {"recoveryPath", known}, {"passphrase", kKnownPassphrase}}),
        kNull);
    // The extension must come last and match in case. No save grant was given for these paths, so
    // the extension is also checked before the grant.
    for (const char* name : {"k.PELMIRAN-RECOVERY", "k.pelmiran-recovery.txt", "k"})
        EXPECT_EQ(run.call("export_workspace_recovery_key", {{"workspacePath", w},
                                                             {"destinationPath", w + "/" + name},
                                                             {"passphrase", "long enough pass"}}),
                  failure("Recovery-key files must use the .pelmiran-recovery extension"));
    EXPECT_EQ(
        run.call("export_workspace_recovery_key",
                 {{"workspacePath", w}, {"destinationPath", w + "/k"}, {"passphrase", "short"}}),
        failure("Recovery passphrase must contain at least 12 characters"));
}

TEST(SignInStateCommands, RoundTripAndAFlippedByte) {
    TempDir home;
    Runner run(home.path());
    // Nothing stored yet is an ordinary null result, not an error.
    EXPECT_EQ(run.call("secure_auth_get", Json::object()), kNull);
    const std::string session = R"({"access_token":"abc","refresh_token":"def"})";
    EXPECT_EQ(run.call("secure_auth_set", {{"value", session}}), kNull);
    EXPECT_EQ(run.call("secure_auth_get", Json::object()), Json({{"ok", session}}));

    // The child runs with XDG_DATA_HOME unset, so its data folder falls under the temporary HOME.
    const fs::path file = home / ".local/share/com.veyrun.desk.pro/auth-session.enc";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), session.size() + 28);
    std::string bytes = read_file(file);
    // The session text is 44 bytes and the file 72, so index 20 is well inside. Changing a single
    // bit must be enough for the next read to be refused.
    bytes[20] ^= 0x01;
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
    EXPECT_EQ(run.call("secure_auth_get", Json::object()),
              failure("Protected authentication state failed integrity verification"));

    // Removal has to work on the damaged file as well, or a user could not get rid of a state that
    // no longer reads. A second removal, with no file left, also succeeds.
    EXPECT_EQ(run.call("secure_auth_remove", Json::object()), kNull);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(run.call("secure_auth_get", Json::object()), kNull);
    EXPECT_EQ(run.call("secure_auth_remove", Json::object()), kNull);
}

// The encryption status of each kind of workspace, straight through the command function.
TEST(EncryptionStatus, FlagsForEachKindOfWorkspace) {
    // Builds a new state for each query. The workspace fixture owns the registry, so the
    // shared_ptr gets a deleter that does nothing; the default one would delete an object it
    // doesn't own.
    auto status_of = [](Workspace& ws) {
        NativeState state(
            std::shared_ptr<WorkspaceAuthorizationRegistry>(&ws.registry(), [](auto*) {}));
        auto r = get_workspace_encryption_status(state, ws.keys(), "main", ws.folder().string());
        EXPECT_TRUE(r.ok()) << r.error();
        // After a failure the result is a null Json, which matches no set of flags, and value()
        // isn't called on an error.
        return r.ok() ? encryption_status_json(r.value()) : Json();
    };
    auto flags = [](bool encrypted, bool key, bool recovery, bool unlockable) {
        return Json{{"encrypted", encrypted},
                    {"keyAvailable", key},
                    {"recoveryRequired", recovery},
                    {"unlockable", unlockable}};
    };

    Workspace ws;
    EXPECT_EQ(status_of(ws), flags(false, true, false, false));  // no database yet
    { std::ofstream(ws.database()); }
    EXPECT_EQ(status_of(ws), flags(true, true, false, true));  // empty file: any key opens it
    fs::remove(ws.database());
    {
        // The inner scope closes this unencrypted database before its status is read and the file
        // removed.
        auto plain = Database::open(ws.database().string()).value();
        ASSERT_TRUE(plain.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
    }
    EXPECT_EQ(status_of(ws), flags(false, true, false, false));
    fs::remove(ws.database());
    ASSERT_TRUE(ws.open_fresh().ok());
    EXPECT_EQ(status_of(ws), flags(true, true, false, true));
    // Kept for the last check: asking for the status with a wrong or missing key must not rewrite
    // the database.
    const std::string db_bytes = read_file(ws.database());

    // A well-formed key of 64 hex digits that doesn't belong to this database, so it is available
    // but opens nothing.
    ASSERT_TRUE(
        ws.keys().write_secret(workspace_key_account(ws.uuid()), std::string(64, 'c')).ok());
    EXPECT_EQ(status_of(ws), flags(true, true, true, false));  // wrong key
    ws.keys().erase(workspace_key_account(ws.uuid()));
    EXPECT_EQ(status_of(ws), flags(true, false, true, false));  // manifest, no keychain item
    EXPECT_EQ(read_file(ws.database()), db_bytes);              // nothing changed on disk
}

// Another process holding the database locked says nothing about the key: an ordinary
// failure, never "recovery required". (Waits out the 5-second busy timeout once.)
TEST(EncryptionStatus, ABusyDatabaseIsAnOrdinaryFailure) {
    Workspace ws;
    ASSERT_TRUE(ws.open_fresh().ok());
    // A second connection in this same process plays the other process; SQLite's locks work
    // between connections, so the effect is the same.
    auto holder = open_existing_database(ws.database());
    ASSERT_TRUE(holder.ok()) << holder.error();
    // The key has to be applied before the connection can read or lock the encrypted file.
    ASSERT_TRUE(apply_workspace_key(holder.value(), kFixtureKey).ok());
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. The locking mode
    // matters if the database uses a write-ahead log, where BEGIN EXCLUSIVE alone would still let
    // other connections read.
    ASSERT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());

    NativeState state(
        std::shared_ptr<WorkspaceAuthorizationRegistry>(&ws.registry(), [](auto*) {}));
    auto r = get_workspace_encryption_status(state, ws.keys(), "main", ws.folder().string());
    // The streamed value() is evaluated only when the assertion fails, which is when r does hold a
    // status.
    ASSERT_FALSE(r.ok()) << encryption_status_json(r.value());
    EXPECT_NE(r.error().find("database is locked"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace pelmiran
