// The import worker on a real encrypted workspace: activation into custody, the commit's
// failures and what they leave for recovery, and a process killed at each crash point.
#include <gtest/gtest.h>

#include <map>

#include "crypto/crypto.h"
#include "document_foundation/import_fixture.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/crash_points.h"
#include "support/workspace_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

// Tests the import from the bottom up. Activation calls the move into custody directly on a plain
// temporary folder, while Worker runs whole imports on an encrypted workspace and then reads the
// journal, the tables and the folders to see what each one left. The Worker helpers open the
// workspace anew on each call, so a later step learns of an earlier one through the database and
// the files. One test skips the worker and calls the commit with prepared values, to reach a check
// that a normal run would stop short of.
class Activation : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "custody");
        write_file(staging, "staged bytes");
        // Must be the hash of the same text as the staged file: activation compares an existing
        // object against it.
        hash = sha256_hex("staged bytes");
    }
    fs::path target(const std::string& name) { return dir / "custody" / name; }
    // Root and relative paths go in separately, because links are looked for in the components
    // below the root.
    Status activate(const std::string& name) {
        return activate_staged_file(dir.path(), "s.part", "custody/" + name, hash);
    }

    // Declared before staging, whose initializer reads it; members are initialized in declaration
    // order.
    pelmiran::testing::TempDir dir;
    fs::path staging = dir / "s.part";
    std::string hash;
};

TEST_F(Activation, MovesIntoAnEmptyNameOrReplacesADanglingLink) {
    ASSERT_TRUE(activate("new.txt").ok());
    EXPECT_EQ(read_file(target("new.txt")), "staged bytes");
    EXPECT_FALSE(fs::exists(staging));

    // The first activation moved the staged file away, so the second case needs a new one.
    write_file(staging, "staged bytes");
    fs::create_symlink(dir / "gone", target("dangling.txt"));
    auto s = activate("dangling.txt");
    ASSERT_TRUE(s.ok()) << s.error();
    // is_symlink looks at the name itself, so this tells a replaced link from one that was written
    // through. In the second case the bytes would have landed in "gone".
    EXPECT_FALSE(fs::is_symlink(target("dangling.txt")));
    EXPECT_EQ(read_file(target("dangling.txt")), "staged bytes");
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(Activation, ReusesAnIdenticalObjectAndRefusesAnythingElse) {
    write_file(target("same.txt"), "staged bytes");
    ASSERT_TRUE(activate("same.txt").ok());
    EXPECT_FALSE(fs::exists(staging)) << "the duplicate staging copy is cleared";
    EXPECT_EQ(read_file(target("same.txt")), "staged bytes");

    write_file(target("other.txt"), "other bytes");
    // The link's target holds the expected bytes. A check that followed the link would find the
    // right hash and accept it, so the refusal shows that the type of the name itself counts.
    write_file(dir / "elsewhere", "staged bytes");
    fs::create_symlink(dir / "elsewhere", target("link.txt"));
    fs::create_directory(target("folder.txt"));
    for (const char* name : {"other.txt", "link.txt", "folder.txt"}) {
        // Written again for each name, so that one case cannot spoil the next by using up the
        // staged copy.
        write_file(staging, "staged bytes");
        auto s = activate(name);
        ASSERT_FALSE(s.ok()) << name;
        EXPECT_EQ(s.error(), "Existing custody object failed type or hash validation") << name;
        EXPECT_TRUE(fs::exists(staging)) << name;
    }
    EXPECT_EQ(read_file(target("other.txt")), "other bytes");
    EXPECT_TRUE(fs::is_symlink(target("link.txt")));
}

// A link planted after the copy was staged, in place of either folder: the move is refused by
// the link's relative path, the staged copy stays for recovery, and nothing reaches the target.
TEST_F(Activation, RefusesALinkPlantedInPlaceOfEitherFolder) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    // The staged copy sits in a subfolder here, which gives the source side a parent that can also
    // be swapped for a link.
    write_file(dir / "st" / "s.part", "staged bytes");
    fs::remove_all(dir / "custody");
    fs::create_directory_symlink(outside, dir / "custody");
    auto s = activate_staged_file(dir.path(), "st/s.part", "custody/x.txt", hash);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Workspace storage path contains a link: custody");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(dir / "st" / "s.part"), "staged bytes");

    // Removes only the link. The outside folder stays for the second half, where the custody
    // folder is real again and the staging folder becomes the link.
    fs::remove(dir / "custody");
    fs::create_directories(dir / "custody");
    // After the rename and the new link, st/s.part still resolves to the same bytes, so only the
    // check for links can refuse the move.
    fs::rename(dir / "st", outside / "st");
    fs::create_directory_symlink(outside / "st", dir / "st");
    s = activate_staged_file(dir.path(), "st/s.part", "custody/x.txt", hash);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Workspace storage path contains a link: st");
    EXPECT_EQ(read_file(outside / "st" / "s.part"), "staged bytes");
    EXPECT_TRUE(fs::is_empty(dir / "custody"));
}

class Worker : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = w.open_fresh();
        ASSERT_TRUE(c.ok()) << c.error();
        // Imports into m1 need this row: documents refer to their matter by foreign key, and the
        // commit fails without it.
        ASSERT_TRUE(
            c.value()->db.exec("INSERT INTO matters(id,name) VALUES('m1','State v. Rao')").ok());
    }
    // The default revision 0 fits a matter that no import has committed to yet. The first import
    // raises it to 1, so a second one has to pass 1. Giving a document id asks for a new version
    // of that document.
    ImportInput input(const std::string& source, std::int64_t expected = 0,
                      std::optional<std::string> document = std::nullopt,
                      std::string matter = "m1") {
        return ImportInput{w.folder().string(), std::move(matter), source, expected,
                           std::move(document)};
    }
    ImportOutcome import(const ImportInput& in) {
        auto c = w.open_fresh();
        // EXPECT, because a fatal assertion can only be used in a function that returns void.
        EXPECT_TRUE(c.ok()) << c.error();
        // Held for the whole run. It is declared after the connection and so is released before
        // the connection goes away.
        std::lock_guard lock(c.value()->mutex);
        return run_custody_import(w.folder(), in, *c.value());
    }
    Database db() {
        auto c = w.open_fresh();
        EXPECT_TRUE(c.ok()) << c.error();
        // Moves the database handle out of the connection, so the caller owns it after the rest of
        // the connection is destroyed.
        return std::move(c.value()->db);
    }
    std::string source(const std::string& name, const std::string& bytes) {
        write_file(w.folder() / "inbox" / name, bytes);
        return (w.folder() / "inbox" / name).string();
    }
    // The marker lets a test compare messages without first checking for failure: an unexpected
    // success shows up as a readable mismatch.
    static std::string failure(const ImportOutcome& o) {
        return o.ok() ? "<success>" : o.failure().message;
    }

    pelmiran::testing::Workspace w;
};

// A matter that does not exist: the commit's first insert fails on its foreign key, nothing of
// the transaction stays, and the journal row and custody object wait for recovery.
TEST_F(Worker, AFailedCommitLeavesTheCustodyRowAndObject) {
    const auto outcome = import(input(source("a.txt", "alpha"), 0, std::nullopt, "m-missing"));
    EXPECT_EQ(failure(outcome), "Unable to create document: FOREIGN KEY constraint failed");
    Database d = db();
    // The row outlives the rollback, so the stage was recorded before the commit's transaction and
    // not within it.
    EXPECT_EQ(text(d, "SELECT stage FROM document_import_journal"), "custody");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM documents"), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM domain_revisions WHERE scope_id='m-missing'"), 0);
    EXPECT_TRUE(
        fs::exists(w.folder() / custody_relative_path("m-missing", sha256_hex("alpha"), "txt")));
    EXPECT_EQ(staging_entries(w.folder()), 0u);
}

TEST_F(Worker, ANewVersionNeedsTheTargetsCanonicalSource) {
    auto first = import(input(source("a.txt", "alpha")));
    ASSERT_TRUE(first.ok()) << failure(first);
    const auto& made = first.value();
    // Takes away only the source row; the document and its version remain, so the target is still
    // found.
    ASSERT_TRUE(db().exec("DELETE FROM sources").ok());
    // Passes the current revision, 1, so the import gets past the revision check and fails on the
    // missing source, not with a conflict.
    const auto outcome = import(input(source("b.txt", "beta"), 1, made.document_id));
    EXPECT_EQ(failure(outcome), "Target document has no canonical source");
    Database d = db();
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_versions"), 1);
    // Still the 1 from the first import: the failed one did not raise it.
    EXPECT_EQ(count(d, "SELECT revision FROM domain_revisions WHERE scope_id='m1'"), 1);
    EXPECT_FALSE(d.in_transaction());
}

// A JSON text cannot carry these names; the worker refuses them all the same.
TEST_F(Worker, NamesThatAreNotText) {
    // The byte 0xff never occurs in valid UTF-8. With a good extension the name check reports it;
    // in the next case it is part of the extension, and the extension check answers.
    EXPECT_EQ(failure(import(input(source("\xff.txt", "bad name")))),
              "Import filename is invalid UTF-8");
    EXPECT_EQ(failure(import(input(source("scan.\xff", "bad extension")))),
              "Import source has no supported extension");
    EXPECT_EQ(staging_entries(w.folder()), 0u);
}

// The revision is checked again inside the commit: a writer that slipped in between the two
// reads (another process) makes the import a conflict, with nothing written.
TEST_F(Worker, TheCommitChecksTheRevisionAgain) {
    // Filled in by hand, as the commit is called without the worker. No file is staged or
    // activated for these values.
    ImportValues v;
    v.journal_id = "document-import:0";
    v.document_id = "document:0";
    v.version_id = "document-version:0";
    v.job_id = "document-job:0";
    v.hash = sha256_hex("x");
    v.extension = "txt";
    v.file_name = "x.txt";
    v.mime_type = "text/plain";
    v.custody_path = custody_relative_path("m1", v.hash, "txt");
    auto c = w.open_fresh();
    ASSERT_TRUE(c.ok());
    // The stored revision is 4 and the input below expects 3, as if another writer had committed
    // after the worker's first read.
    ASSERT_TRUE(c.value()
                    ->db
                    .exec("INSERT INTO domain_revisions(scope_type,scope_id,revision) "
                          "VALUES('matter','m1',4)")
                    .ok());
    const auto outcome = commit_document_import(*c.value(), v, input("unused", 3));
    ASSERT_FALSE(outcome.ok());
    const auto* f = &outcome.failure();
    EXPECT_EQ(f->current_revision, 4);
    // Compares the complete text, so the code, the nested field name and the version are all
    // fixed. The caller learns from it which revision is current.
    EXPECT_EQ(json_text(native_error_json(f->native_error())),
              R"({"code":"REVISION_CONFLICT","details":{"currentRevision":4},"version":1})");
    // Asked on the connection that ran the commit, where a transaction left open would show.
    EXPECT_FALSE(c.value()->db.in_transaction());
    EXPECT_EQ(count(c.value()->db, "SELECT COUNT(*) FROM documents"), 0);
}

// A child killed at each crash point leaves exactly the state the journal promises, and the
// workspace opens again with a sound file.
TEST_F(Worker, AKillAtEachCrashPointLeavesItsJournalState) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    struct Case {
        const char* stage;
        bool staging_left;
        bool custody_present;
    };
    // The middle row is the subtle one: the file has already moved into custody, but the journal
    // still says "staged". Recovery therefore cannot tell from the stage alone where the file is.
    const std::map<std::string_view, Case> cases = {
        {crash_steps::kImportStaged, {"staged", true, false}},
        {crash_steps::kImportActivated, {"staged", false, true}},
        {crash_steps::kImportCustody, {"custody", false, true}},
    };
    // Walks the program's own list of steps, so a step added there without an entry in the table
    // fails the test.
    for (std::string_view point : crash_steps::kImport) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(cases.contains(point)) << "no expectation for this step";
        const Case& c = cases.at(point);
        // Each point gets its own bytes and so its own hash, which picks out its journal row among
        // those left by earlier kills in the same workspace.
        const std::string bytes = "bytes killed at " + std::string(point);
        const std::string path = source(std::string(point) + ".txt", bytes);
        ASSERT_TRUE(pelmiran::testing::killed_at(point, [&] { (void)import(input(path)); }));
        Database d = db();
        const std::string hash = sha256_hex(bytes);
        EXPECT_EQ(
            text(d, "SELECT stage FROM document_import_journal WHERE source_hash='" + hash + "'"),
            c.stage);
        const std::string staging = text(
            d, "SELECT staging_path FROM document_import_journal WHERE source_hash='" + hash + "'");
        // Checked because an empty path would make the next line test the workspace folder itself,
        // which exists.
        EXPECT_TRUE(is_staging_path(staging)) << staging;
        EXPECT_EQ(fs::exists(w.folder() / staging), c.staging_left);
        EXPECT_EQ(fs::exists(w.folder() / custody_relative_path("m1", hash, "txt")),
                  c.custody_present);
        // Counts the whole table, so it also shows that no earlier kill left a version behind.
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_versions"), 0);
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM audit_events"), 0);
        EXPECT_EQ(text(d, "PRAGMA integrity_check"), "ok");
    }
    // The workspace still takes imports afterwards.
    const auto outcome = import(input(source("after.txt", "after the crashes")));
    // The import expects revision 0 and succeeds, which also shows that none of the killed runs
    // raised the matter's revision.
    EXPECT_TRUE(outcome.ok()) << failure(outcome);
}

}  // namespace
}  // namespace pelmiran::document_foundation
