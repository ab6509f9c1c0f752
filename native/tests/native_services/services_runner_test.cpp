// The database and draft-recovery commands through the headless runner, with the workspace
// key in the session's real Secret Service.
#include <gtest/gtest.h>

#include <regex>

#include "db/encrypted_file.h"
#include "native_services/controlled_export.h"
#include "native_services/controlled_export_fixture.h"
#include "native_services/database.h"
#include "native_services/service_workspace.h"
#include "secure_storage/key_vault.h"
#include "support/direct_workspace.h"
#include "support/invoke_runner.h"
#include "workspace/keys.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::run_invoke;

// Drives the commands as a list handed to one runner process, which gives one JSON answer for each
// entry, so out[i] answers entry i. Every list begins with allow(), since an approval belongs to
// the state of a single run, while the database and its key last from one run to the next.
class ServicesThroughRunner : public ::testing::Test {
  protected:
    // The folder is created first because fs::canonical fails on a missing path. It is a subfolder
    // of dir so that a test can keep export destinations outside the workspace.
    void SetUp() override {
        fs::create_directories(dir / "ws");
        ws = fs::canonical(dir / "ws").string();
    }

    Json call(std::string_view command, Json args) {
        return {{"command", std::string(command)}, {"args", std::move(args)}};
    }
    // Takes extra by value, so adding workspacePath leaves the caller's object unchanged.
    Json on_ws(std::string_view command, Json extra = Json::object()) {
        extra["workspacePath"] = ws;
        return call(command, std::move(extra));
    }
    Json allow() { return call("allow_workspace_path", {{"path", ws}}); }

    // Runs SQL on the workspace database directly, keyed from the Secret Service.
    void exec_direct(std::string_view sql) {
        Database db = testing::open_direct_workspace(ws);
        auto r = db.exec(sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }

    testing::TempDir dir;
    std::string ws;
};

TEST_F(ServicesThroughRunner, InitializeBackupAndIntegrity) {
    auto out =
        run_invoke(dir, {allow(), on_ws("initialize_database"), on_ws("initialize_database"),
                         on_ws("create_database_backup"), on_ws("check_database_integrity")});
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1], Json({{"ok", "Database initialized successfully"}}));
    // Initializing a second time gives the same answer, so the command can be repeated on an
    // existing workspace.
    EXPECT_EQ(out[2], out[1]);

    const Json& backup = out[3]["ok"];
    ASSERT_TRUE(backup.is_object()) << out[3];
    const std::string path = backup["backupPath"];
    EXPECT_TRUE(
        std::regex_match(path, std::regex(ws + R"(/pelmiran-matter-backup-\d{8}-\d{6}-\d{3}\.db)")))
        << path;
    // A plain SQLite file begins with these 16 bytes, the last of them a NUL. The explicit length
    // keeps that NUL, which a string built from the literal alone would drop.
    EXPECT_NE(read_whole_file(path).substr(0, 16), std::string("SQLite format 3\0", 16));
    SecretServiceKeyStore keys;
    auto key = load_workspace_key(keys, ws);
    // The lookup can succeed and still hold no key, so both are checked before the key is
    // dereferenced below.
    ASSERT_TRUE(key.ok() && key.value()) << (key.ok() ? "no key" : key.error());
    EXPECT_TRUE(verify_encrypted_database(path, *key.value()).ok());

    EXPECT_EQ(out[4]["ok"]["healthy"], true) << out[4];
    EXPECT_EQ(out[4]["ok"]["quickCheck"], "ok");

    exec_direct(
        "PRAGMA foreign_keys=OFF; INSERT INTO draft_recovery(scope_key,matter_id,title,content) "
        "VALUES('orphan','no-such-matter','t','c');");
    out = run_invoke(dir, {allow(), on_ws("check_database_integrity")});
    ASSERT_EQ(out.size(), 2u);
    const Json& report = out[1]["ok"];
    EXPECT_EQ(report["healthy"], false) << out[1];
    // The file's structure is intact and only a reference is broken, so quickCheck stays "ok"
    // while healthy turns false: the verdict has to take in both checks.
    EXPECT_EQ(report["quickCheck"], "ok");
    ASSERT_EQ(report["foreignKeyViolations"].size(), 1u);
    EXPECT_EQ(report["foreignKeyViolations"][0]["table"], "draft_recovery");
    EXPECT_EQ(report["foreignKeyViolations"][0]["parent"], "matters");
}

TEST_F(ServicesThroughRunner, ABackupNameAlreadyTakenIsRefused) {
    // The workspace exists first, so the run below only opens it.
    ASSERT_EQ(run_invoke(dir, {allow(), on_ws("initialize_database")}).size(), 2u);
    // Every name the backup could be given while the runner starts is taken, as by a backup of
    // the same millisecond. How long the start takes depends on the machine's load: a backup
    // named after the last taken name is removed and tried again over a window three times as
    // long as that run took; one named inside the window would have replaced a file.
    using std::chrono::milliseconds;
    milliseconds window(20000);
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        const auto start = std::chrono::system_clock::now();
        // Stamps have millisecond resolution, so one empty file per millisecond covers the window:
        // 20000 names for the first 20 seconds.
        for (milliseconds ms(0); ms < window; ++ms) {
            const fs::path taken =
                fs::path(ws) / ("pelmiran-matter-backup-" + backup_stamp(start + ms) + ".db");
            // A later attempt's window can overlap an earlier one, so names already present are
            // left alone.
            if (!fs::exists(taken)) testing::write_whole_file(taken, "");
        }
        auto out = run_invoke(dir, {allow(), on_ws("create_database_backup")});
        ASSERT_EQ(out.size(), 2u);
        if (!out[1].contains("ok")) {
            EXPECT_EQ(out[1],
                      Json({{"error", "Refusing to overwrite an existing encrypted backup"}}));
            refused = true;
            break;
        }
        const std::string made = fs::path(out[1]["ok"]["backupPath"].get<std::string>()).filename();
        // The digits in a stamp have fixed widths, so comparing names as text orders them by time.
        // The loop stops one millisecond short of start + window, which makes that the first free
        // name; anything smaller was taken.
        ASSERT_GE(made, "pelmiran-matter-backup-" + backup_stamp(start + window) + ".db")
            << "a backup took a name that was already taken";
        // Without this the finished backup would fail the size check at the end, which expects
        // only empty files.
        fs::remove(fs::path(ws) / made);
        const auto took =
            std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now() - start);
        // Never shrinks the window. If an attempt took 25 seconds, the next one covers 75 seconds,
        // or 75000 names.
        window = std::max(window, 3 * took);
    }
    EXPECT_TRUE(refused) << "the backup never met a taken name";
    for (const auto& e : fs::directory_iterator(ws)) {
        if (e.path().filename().string().starts_with("pelmiran-matter-backup-")) {
            // The placeholders are still empty, so the refused backup wrote into none of them and
            // left no partial file under a backup name.
            EXPECT_EQ(fs::file_size(e.path()), 0u);
        }
    }
}

TEST_F(ServicesThroughRunner, DraftCheckpoints) {
    auto out = run_invoke(dir, {allow(), on_ws("initialize_database")});
    ASSERT_EQ(out.size(), 2u);
    exec_direct("INSERT INTO matters(id,name) VALUES('m-1','One'),('m-2','Two')");

    // The scope key is the same for every matter, so the save for m-2 meets the row that m-1
    // already holds.
    auto draft = [&](std::string_view command, std::string_view matter,
                     Json extra = Json::object()) {
        extra["matterId"] = std::string(matter);
        extra["scopeKey"] = "pad";
        return on_ws(command, std::move(extra));
    };
    // The order matters, as each entry acts on what the earlier ones left. The load for m-2
    // follows its refused save, and the second load for m-1 follows the removal, so both find
    // nothing.
    out = run_invoke(
        dir,
        {
            allow(),
            draft("save_draft_recovery", "m-1", {{"title", "Bail"}, {"content", "Draft text"}}),
            draft("load_draft_recovery", "m-1"),
            draft("save_draft_recovery", "m-2", {{"title", "Other"}, {"content", "x"}}),
            draft("load_draft_recovery", "m-2"),
            draft("save_draft_recovery", "m-1",
                  {{"title", std::string(501, 't')}, {"content", ""}}),
            draft("save_draft_recovery", "m-9", {{"title", "t"}, {"content", "c"}}),
            draft("remove_draft_recovery", "m-1"),
            draft("load_draft_recovery", "m-1"),
            draft("save_draft_recovery", "m-1", {{"title", "t"}}),
        });
    ASSERT_EQ(out.size(), 10u);
    // The time is set during the save and cannot be known beforehand, so it is taken from that
    // answer and must come back unchanged from the load.
    const std::string saved = out[1]["ok"]["savedAt"];
    EXPECT_EQ(out[2],
              Json({{"ok", {{"content", "Draft text"}, {"savedAt", saved}, {"title", "Bail"}}}}));
    EXPECT_EQ(out[3], Json({{"error", "Query returned no rows"}}));
    EXPECT_EQ(out[4], Json({{"ok", nullptr}}));
    EXPECT_EQ(out[5],
              Json({{"error", "Draft recovery checkpoint exceeds the local storage limit"}}));
    EXPECT_EQ(out[6], Json({{"error", "Draft recovery requires an existing active matter"}}));
    EXPECT_EQ(out[7], Json({{"ok", nullptr}}));
    EXPECT_EQ(out[8], Json({{"ok", nullptr}}));
    // A key that is absent is refused by name, whereas the empty content sent with the overlong
    // title got as far as the size check.
    EXPECT_EQ(out[9],
              Json({{"error", "command save_draft_recovery missing required key content"}}));
}

// Uses one token for each outcome: a valid one, one past its time, one whose stored bytes were
// changed, and one whose temporary file name is already in use. Each refused entry must give its
// own error.
TEST_F(ServicesThroughRunner, ControlledExportIsSpentOnceAndEveryRefusalIsNamed) {
    auto out = run_invoke(dir, {allow(), on_ws("initialize_database")});
    ASSERT_EQ(out.size(), 2u);
    fs::create_directories(dir / "out");
    const fs::path outdir = fs::canonical(dir / "out");
    const std::string good = testing::authorization_token(1),
                      expired = testing::authorization_token(2),
                      altered = testing::authorization_token(3),
                      occupied = testing::authorization_token(4);
    // The forged bytes are written after the row was inserted, so they no longer agree with the
    // digest stored for that token.
    exec_direct(std::string(testing::kApprovedDraftRows) +
                testing::authorization_insert_sql(good, "<p>final</p>") +
                testing::authorization_insert_sql(expired, "old", "-5 seconds") +
                testing::authorization_insert_sql(altered, "page") +
                "UPDATE controlled_export_capabilities SET output_bytes=CAST('forged' AS BLOB) "
                "WHERE token='" +
                altered + "';" + testing::authorization_insert_sql(occupied, "later"));
    testing::write_whole_file(outdir / "taken.html", "someone else's");
    // Takes the temporary name derived from this token, so its export meets the obstacle before
    // the final file can appear.
    testing::write_whole_file(outdir / controlled_export_temporary_name(occupied), "");

    // This entry is not a command: it stands in for the user choosing a path in a save dialog.
    auto grant = [](const fs::path& p) { return Json{{"grant", p.string()}, {"dialog", "save"}}; };
    auto consume = [&](const std::string& token, const fs::path& dest) {
        return on_ws("consume_controlled_export",
                     {{"authorization", token}, {"destinationPath", dest.string()}});
    };
    // The valid token is first tried without a grant and then with an open-dialog grant. Neither
    // refusal spends it, since the export to bail.html still succeeds. The single grant for
    // open.html serves three claims in a row, because the window keeps it after the first.
    out = run_invoke(dir, {
                              allow(),
                              consume(good, outdir / "ungranted.html"),
                              grant(outdir / "open.html"),
                              Json{{"grant", (outdir / "read.html").string()}, {"dialog", "open"}},
                              consume(good, outdir / "read.html"),
                              grant(outdir / "bail.html"),
                              consume(good, outdir / "bail.html"),
                              grant(outdir / "again.html"),
                              consume(good, outdir / "again.html"),
                              consume(good, outdir / "bail.html"),
                              grant(outdir / "taken.html"),
                              consume(expired, outdir / "taken.html"),
                              consume(expired, outdir / "open.html"),
                              consume(altered, outdir / "open.html"),
                              consume(occupied, outdir / "open.html"),
                          });
    ASSERT_EQ(out.size(), 15u);
    // Entries 9 and 11 show the order of the checks: a spent token and an expired one both report
    // the existing file first. With a free destination, entries 8 and 12 report the state of the
    // token instead.
    const std::vector<std::pair<int, std::string>> refusals = {
        {1, "Path was not approved by the native picker"},
        {4, "Path was not approved by the native picker"},  // an open-dialog grant cannot receive a
                                                            // write
        {8, std::string(kControlledExportUsed)},
        {9, "Controlled export refuses to overwrite an existing file"},
        {11, "Controlled export refuses to overwrite an existing file"},
        {12, std::string(kControlledExportExpired)},
        {13, "Controlled export bytes failed digest verification"},
        {14, "Controlled export temporary path is already occupied"},
    };
    for (const auto& [i, text] : refusals)
        EXPECT_EQ(out[i], Json({{"error", text}})) << "line " << i;
    EXPECT_EQ(out[6], Json({{"ok",
                             {{"destinationPath", (outdir / "bail.html").string()},
                              {"outputDigest", testing::export_digest("<p>final</p>")}}}}));
    EXPECT_EQ(read_whole_file(outdir / "bail.html"), "<p>final</p>");
    EXPECT_FALSE(fs::exists(outdir / "again.html"));
    // Three tokens were refused for this path, and none left a file behind.
    EXPECT_FALSE(fs::exists(outdir / "open.html"));
    EXPECT_EQ(read_whole_file(outdir / "taken.html"), "someone else's");
}

}  // namespace
}  // namespace pelmiran
