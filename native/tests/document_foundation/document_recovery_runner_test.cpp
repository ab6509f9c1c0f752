// Recovery of document work a crash cut short, through the headless runner on a real encrypted
// workspace: interrupted imports and tombstones settled by their journal rows, the staging
// sweep, interrupted jobs, and rows from a hostile database that must touch nothing outside.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/runner_fixture.h"
#include "fs_util/crash_points.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class Recovery : public DocumentRunner {
  protected:
    Json recover_line() const {
        return {{"command", "recover_document_operations"},
                {"args", {{"workspacePath", ws.string()}}},
                {"window", "main"}};
    }
    Json recover() { return app->call(recover_line()); }
    static Json report(std::int64_t adopted, std::int64_t imports, std::int64_t jobs) {
        return {{"ok", {{"adopted", adopted}, {"imports", imports}, {"jobs", jobs}}}};
    }
    static std::string row(Database& d, const std::string& where) {
        return text(
            d,
            "SELECT stage||'|'||coalesce(error,'-') FROM document_import_journal WHERE " + where);
    }
};

TEST_F(Recovery, AFreshWorkspaceAnswersZerosInOrder) {
    EXPECT_EQ(app->call_text(recover_line()), R"({"ok":{"adopted":0,"imports":0,"jobs":0}})");
    EXPECT_EQ(app->call({{"command", "recover_document_operations"},
                         {"args", {{"workspacePath", ws.string()}}},
                         {"window", "other"}}),
              failure("Workspace access has not been approved for this application session"));
}

// Each tombstone crash point, then one recovery: bytes back from the trash, rows rolled back; a
// tombstone that committed with a row left behind is finalized.
TEST_F(Recovery, SettlesInterruptedTombstones) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    std::vector<Json> docs;
    for (std::string_view point : crash_steps::kTombstone) {
        const Json doc = add(std::string(point) + ".txt", "bytes of " + std::string(point));
        ASSERT_TRUE(killed_at(point, tombstone_line(doc["documentVersionId"], revision)));
        docs.push_back(doc);
    }
    // Committed, then tried again: the move fails and leaves an 'intent' row.
    const Json done = add("done.txt", "tombstoned for good");
    ASSERT_EQ(app->call(tombstone_line(done["documentVersionId"], revision)),
              Json({{"ok", revision + 1}}));
    ++revision;
    ASSERT_TRUE(app->call(tombstone_line(done["documentVersionId"], revision)).contains("error"));

    EXPECT_EQ(recover(), report(0, 4, 0));
    Database d = direct();
    for (const Json& doc : docs) {
        const std::string version = doc["documentVersionId"];
        SCOPED_TRACE(version);
        EXPECT_EQ(row(d, "operation='delete' AND document_version_id='" + version + "'"),
                  "rolled_back|recovered interrupted deletion");
        EXPECT_TRUE(fs::exists(ws / doc["custodyPath"].get<std::string>()));
        EXPECT_FALSE(fs::exists(
            ws / (".pelmiran/trash/" + doc["sourceHash"].get<std::string>() + ".deleted")));
    }
    EXPECT_EQ(text(d,
                   "SELECT group_concat(stage) FROM (SELECT stage FROM document_import_journal "
                   "WHERE operation='delete' AND document_version_id='" +
                       done["documentVersionId"].get<std::string>() + "' ORDER BY rowid)"),
              "finalized,finalized");
    EXPECT_EQ(recover(), report(0, 0, 0));
}

// When a file already stands at the custody name, the trash file stays where it is.
TEST_F(Recovery, AnOccupiedCustodyNameKeepsTheTrashFile) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    const Json doc = add("a.txt", "original bytes");
    ASSERT_TRUE(killed_at(crash_steps::kTombstoneCustody,
                          tombstone_line(doc["documentVersionId"], revision)));
    const fs::path custody = ws / doc["custodyPath"].get<std::string>();
    const fs::path trash =
        ws / (".pelmiran/trash/" + doc["sourceHash"].get<std::string>() + ".deleted");
    write_file(custody, "something else");
    EXPECT_EQ(recover(), report(0, 1, 0));
    EXPECT_EQ(read_file(custody), "something else");
    EXPECT_EQ(read_file(trash), "original bytes");
}

// Each import crash point: the staging file and the unreferenced custody object go, the row is
// rolled back. An import into m2 of bytes m1 holds is rolled back too, and m1's object stays.
TEST_F(Recovery, SettlesInterruptedImports) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    for (std::string_view point : crash_steps::kImport) {
        const std::string bytes = "import killed at " + std::string(point);
        ASSERT_TRUE(killed_at(
            point, import_line(file(ws / "src" / (std::string(point) + ".txt"), bytes), revision)));
    }
    const Json held = add("held.txt", "bytes of both matters");
    ASSERT_TRUE(create_matter("m2", "State v. Iyer", 1).contains("ok"));
    Json into_m2 = import_line(file(ws / "src" / "m2.txt", "bytes of both matters"), 0);
    into_m2["args"]["input"]["matterId"] = "m2";
    ASSERT_TRUE(killed_at(crash_steps::kImportCustody, into_m2));
    const std::string hash = held["sourceHash"];
    const fs::path m2_object = ws / custody_relative_path("m2", hash, "txt");
    ASSERT_TRUE(fs::exists(m2_object));

    EXPECT_EQ(recover(), report(0, 4, 0));
    Database d = direct();
    EXPECT_EQ(count(d,
                    "SELECT COUNT(*) FROM document_import_journal WHERE stage='rolled_back' "
                    "AND error='recovered incomplete import'"),
              4);
    for (std::string_view point : crash_steps::kImport) {
        const std::string h = sha256_hex("import killed at " + std::string(point));
        EXPECT_FALSE(fs::exists(ws / custody_relative_path("m1", h, "txt"))) << point;
    }
    EXPECT_EQ(staging_entries(ws), 0u);
    EXPECT_FALSE(fs::exists(m2_object));
    EXPECT_TRUE(fs::exists(ws / held["custodyPath"].get<std::string>()));
    EXPECT_EQ(recover(), report(0, 0, 0));
}

TEST_F(Recovery, SweepsTheStagingFolderAndRecoversJobs) {
    const fs::path staging = ws / ".pelmiran/documents/.staging";
    const fs::path target = dir / "outside.txt";
    write_file(target, "not ours to remove");
    write_file(staging / "stray.part", "stray");
    fs::create_symlink(target, staging / "link.part");
    fs::create_directories(staging / "folder");

    const Json running = add("running.txt", "was running");
    const Json cancelled = add("cancelled.txt", "asked to cancel");
    Database d = direct();
    ASSERT_TRUE(d.exec("UPDATE document_jobs SET status='running', progress=40, "
                       "cancel_requested=(document_version_id='" +
                       cancelled["documentVersionId"].get<std::string>() +
                       "'); UPDATE document_versions SET extraction_state='running'")
                    .ok());

    EXPECT_EQ(recover(), report(0, 2, 1));
    EXPECT_FALSE(fs::exists(staging / "stray.part"));
    EXPECT_FALSE(fs::is_symlink(staging / "link.part"));
    EXPECT_TRUE(fs::is_directory(staging / "folder"));
    EXPECT_EQ(read_file(target), "not ours to remove");
    EXPECT_EQ(text(d,
                   "SELECT status||'|'||progress||'|'||coalesce(error,'-') FROM document_jobs "
                   "WHERE id='" +
                       running["jobId"].get<std::string>() + "'"),
              "pending|0|recovered after interruption");
    EXPECT_EQ(text(d,
                   "SELECT j.status||'|'||j.progress||'|'||v.extraction_state||'|'||"
                   "v.extraction_quality FROM document_jobs j JOIN document_versions v ON "
                   "v.id=j.document_version_id WHERE j.id='" +
                       cancelled["jobId"].get<std::string>() + "'"),
              "cancelled|100|cancelled|unavailable");
    EXPECT_EQ(recover(), report(0, 0, 0));
}

// Rows of a database received from elsewhere: absolute and climbing paths, and a linked folder
// inside the product folder. The rows are settled; nothing outside the custody tree changes.
TEST_F(Recovery, HostileRowsTouchNothingOutside) {
    const fs::path outside = dir / "outside";
    write_file(outside / "victim.txt", "the user's file");
    const std::string hash = sha256_hex("the user's file");
    write_file(outside / (hash + ".deleted"), "the user's other file");
    const Json doc = add("a.txt", "kept");
    const std::string version = doc["documentVersionId"];
    const std::string victim = (outside / "victim.txt").string();
    Database d = direct();
    // The trash folder is a link to the outside folder.
    fs::create_directories(ws / ".pelmiran");
    fs::create_directory_symlink(outside, ws / ".pelmiran/trash");
    const std::string custody_shape = custody_relative_path("m1", hash, "txt");
    ASSERT_TRUE(
        d.exec("INSERT INTO document_import_journal(id,operation,matter_id,document_version_id,"
               "source_path,staging_path,custody_path,source_hash,stage) VALUES"
               "('j-abs','import','m1','none','x'," +
               q(victim) + "," + q(victim) + ",'" + hash +
               "','staged'),"
               "('j-climb','import','m1','none','x','.pelmiran/documents/.staging/../../../../"
               "outside/victim.txt','.pelmiran/documents/../../../outside/victim.txt','" +
               hash +
               "','custody'),"
               "('j-del-abs','delete','m1','" +
               version + "'," + q(victim) + ",NULL," + q((outside / "t.deleted").string()) + ",'" +
               hash +
               "','custody'),"
               "('j-del-link','delete','m1','" +
               version + "','" + custody_shape + "',NULL,'.pelmiran/trash/" + hash + ".deleted','" +
               hash + "','custody')")
            .ok());

    EXPECT_EQ(recover(), report(0, 4, 0));
    EXPECT_EQ(read_file(outside / "victim.txt"), "the user's file");
    EXPECT_EQ(read_file(outside / (hash + ".deleted")), "the user's other file");
    EXPECT_FALSE(fs::exists(ws / custody_shape));
    EXPECT_TRUE(fs::exists(ws / doc["custodyPath"].get<std::string>()));
    EXPECT_EQ(row(d, "id='j-abs'"), "rolled_back|recovered incomplete import");
    EXPECT_EQ(row(d, "id='j-climb'"), "rolled_back|recovered incomplete import");
    EXPECT_EQ(row(d, "id='j-del-abs'"), "rolled_back|recovered interrupted deletion");
    EXPECT_EQ(row(d, "id='j-del-link'"), "rolled_back|recovered interrupted deletion");

    // A staging folder that is a link: the sweep does not follow it.
    fs::remove_all(ws / ".pelmiran/documents/.staging");
    fs::create_directory_symlink(outside, ws / ".pelmiran/documents/.staging");
    EXPECT_EQ(recover(), report(0, 0, 0));
    EXPECT_EQ(read_file(outside / "victim.txt"), "the user's file");
}

}  // namespace
}  // namespace pelmiran::document_foundation
