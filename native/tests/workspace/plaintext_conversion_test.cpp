/*
 * Checks that opening a workspace whose database is still plain SQLite leaves an encrypted one
 * with the same rows, even when the process dies on the way. Tests build the plain database with
 * one helper, then kill the conversion at named points or plant, remove or damage files in the
 * workspace folder. What one opening leaves for the next lives on disk: the database, the
 * encrypted copy, the plaintext copy and the journal. A final open_fresh then has to finish the
 * job, or refuse without touching the data.
 */
#include "workspace/plaintext_conversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/encrypted_file.h"
#include "db/migration_runner.h"
#include "support/files.h"
#include "support/workspace_fixture.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::integrity_of;
using testing::kFixtureKey;
using testing::killed_at;
using testing::Workspace;

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

// The length 16 is given because the header text ends in a zero byte; built from the literal
// alone, the string would stop at that zero and hold 15 bytes. A file shorter than 16 bytes counts
// as not plain.
bool plaintext_header(const fs::path& db) {
    return read_file(db).starts_with(std::string("SQLite format 3\0", 16));
}

// A workspace database as earlier versions left it: unencrypted, migrated, in WAL mode, with
// its last rows committed only to the log (the application was killed).
void make_plaintext_workspace(Workspace& ws) {
    {
        auto db = Database::open(ws.database().string()).value();
        // A failed ASSERT returns from this helper only, so the calling test still runs on and
        // fails later on the missing rows.
        ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL;").ok());
        ASSERT_TRUE(run_workspace_migrations(db, ws.uuid()).ok());
        ASSERT_TRUE(
            db.exec("CREATE TABLE fixture_rows (id INTEGER PRIMARY KEY, body TEXT NOT NULL);")
                .ok());
        ASSERT_TRUE(db.exec("BEGIN;").ok());
        for (int i = 1; i <= 50; ++i)
            ASSERT_TRUE(
                db.exec("INSERT INTO fixture_rows (body) VALUES ('row " + std::to_string(i) + "');")
                    .ok());
        ASSERT_TRUE(db.exec("COMMIT;").ok());
    }
    // The lambda returns its open connection so that it is not closed here: a normal close of the
    // last connection would fold the log into the database and delete it. ASSERT cannot be used in
    // a lambda that returns a value, so failed statements show up in the later row comparison.
    testing::commit_in_log_and_die([&] {
        auto db = Database::open(ws.database().string()).value();
        (void)db.exec("BEGIN;");
        // The ids carry on from the first block, since an INTEGER PRIMARY KEY left out of the
        // insert gets the largest id plus one: 51 to 60.
        for (int i = 51; i <= 60; ++i)
            (void)db.exec("INSERT INTO fixture_rows (body) VALUES ('row " + std::to_string(i) +
                          "');");
        (void)db.exec("COMMIT;");
        return db;
    });
    // Without a log on disk the tests could pass while a conversion that drops logged rows went
    // unnoticed.
    ASSERT_TRUE(fs::exists(ws.database().string() + "-wal"));
}

// Gives the text rows_of must return, "1:row 1,2:row 2" and so on to "60:row 60", with no leading
// comma.
std::string expected_rows() {
    std::string out;
    for (int i = 1; i <= 60; ++i)
        out += (i > 1 ? "," : "") + std::to_string(i) + ":row " + std::to_string(i);
    return out;
}

// The inner query sorts because group_concat joins rows as they arrive. An empty table yields
// NULL, which becomes an empty string, and a failed query returns its error text so that the
// mismatch shows the cause.
std::string rows_of(Database& db) {
    auto rows = db.query_text(
        "SELECT group_concat(id || ':' || body, ',') FROM (SELECT * FROM fixture_rows ORDER BY "
        "id)");
    return rows.ok() ? rows.value().value_or("") : rows.error();
}

// Opens the workspace as the next start of the application would and checks everything a
// finished conversion must leave.
void expect_converted(Workspace& ws) {
    auto handle = ws.open_fresh();
    ASSERT_TRUE(handle.ok()) << handle.error();
    Database& db = handle.value()->db;
    EXPECT_EQ(rows_of(db), expected_rows());
    EXPECT_EQ(integrity_of(db), "ok");
    // One bookkeeping row per migration proves the history was copied and that no migration was
    // recorded twice.
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM schema_migrations").value(),
              static_cast<std::int64_t>(migration_list().size()));
    EXPECT_FALSE(plaintext_header(ws.database()));
    for (auto name :
         {kEncryptedConversionCopyName, kPlaintextBackupCopyName, kConversionJournalName})
        EXPECT_FALSE(fs::exists(ws.folder() / name)) << name;
}

TEST(PlaintextConversion, PlaintextWorkspaceOpensEncryptedWithEveryRow) {
    Workspace ws;
    make_plaintext_workspace(ws);
    expect_converted(ws);
    // The plain file's log was folded in and went away with it; nothing plain is left.
    for (const auto& entry : fs::directory_iterator(ws.folder()))
        if (entry.is_regular_file()) {
            // Looking at each file's content rather than its name also finds a plain copy under a
            // name that expect_converted does not check.
            EXPECT_FALSE(plaintext_header(entry.path())) << entry.path();
        }
}

TEST(PlaintextConversion, FolderWithQuotesAndNonAsciiNames) {
    // Single quotes would end an SQL string early if the path went into a statement unescaped; the
    // escapes are Devanagari letters, which test paths outside ASCII.
    Workspace ws("O'Brien \u0935\u0915\u0940\u0932 'matters'");
    make_plaintext_workspace(ws);
    expect_converted(ws);
}

// The two leftovers are treated differently: an encrypted copy can be exported again from the
// plain database, while an old plaintext copy may hold data found nowhere else, so it is neither
// overwritten nor deleted.
TEST(PlaintextConversion, StaleEncryptedCopyIsReplacedAndAnOldPlaintextCopyStops) {
    Workspace ws;
    make_plaintext_workspace(ws);
    { std::ofstream(ws.folder() / kEncryptedConversionCopyName) << "half an export"; }
    {
        std::ofstream(ws.folder() / kPlaintextBackupCopyName) << "an earlier run's copy";
        auto opened = ws.open_fresh();
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), kRecoveryPlaintextCopyExists);
        // The refusal comes before the swap, so the live database is still the plain one.
        EXPECT_TRUE(plaintext_header(ws.database()));
        EXPECT_EQ(read_file(ws.folder() / kPlaintextBackupCopyName), "an earlier run's copy");
        // The encrypted copy is a fresh, verified export now.
        EXPECT_TRUE(
            verify_encrypted_database(ws.folder() / kEncryptedConversionCopyName, kFixtureKey)
                .ok());
    }
    // Once the lawyer moves the old copy away, the next opening converts.
    fs::rename(ws.folder() / kPlaintextBackupCopyName, ws.scratch() / "moved-away.db");
    expect_converted(ws);
}

TEST(PlaintextConversion, KilledAtEveryStepTheNextOpeningFinishesOrRollsBack) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    for (std::string_view point : crash_steps::kConversion) {
        SCOPED_TRACE(point);
        Workspace ws;
        make_plaintext_workspace(ws);
        // Requiring the kill to happen keeps a step that is never reached from passing as an
        // ordinary, uninterrupted conversion.
        ASSERT_TRUE(killed_at(point, [&] { (void)ws.open_fresh(); }));
        // The whole file must equal one of the four words, so an empty or half-written journal
        // fails at whichever step the process died.
        const std::string word = read_file(ws.folder() / kConversionJournalName);
        EXPECT_TRUE(word == kJournalExporting || word == kJournalEncryptedVerified ||
                    word == kJournalPlaintextPreserved || word == kJournalEncryptedActivated)
            << word;
        expect_converted(ws);
    }
}

TEST(PlaintextConversion, ResumingAndRollingBackCanThemselvesBeCut) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    // Set aside, encrypted copy present: resuming is killed after its rename.
    {
        Workspace ws;
        make_plaintext_workspace(ws);
        ASSERT_TRUE(
            killed_at(crash_steps::kConversionPlaintextPreserved, [&] { (void)ws.open_fresh(); }));
        ASSERT_TRUE(
            killed_at(crash_steps::kConversionResumedActivation, [&] { (void)ws.open_fresh(); }));
        expect_converted(ws);
    }
    // Set aside and the encrypted copy lost: the next opening puts the plaintext back and
    // converts it again, also after being cut once.
    {
        Workspace ws;
        make_plaintext_workspace(ws);
        ASSERT_TRUE(
            killed_at(crash_steps::kConversionPlaintextPreserved, [&] { (void)ws.open_fresh(); }));
        fs::remove(ws.folder() / kEncryptedConversionCopyName);
        // Now neither the database nor its encrypted copy exists, and the plaintext copy is the
        // one source left to recover from.
        ASSERT_FALSE(fs::exists(ws.database()));
        ASSERT_TRUE(killed_at(crash_steps::kConversionRolledBack, [&] { (void)ws.open_fresh(); }));
        // The kill lands after the plain file is back in place but before it is converted again,
        // so the last opening starts like a first conversion.
        EXPECT_TRUE(plaintext_header(ws.database()));
        expect_converted(ws);
    }
}

TEST(PlaintextConversion, ResumedCopyThatFailsVerificationChangesNothing) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled into debug builds only";
    Workspace ws;
    make_plaintext_workspace(ws);
    ASSERT_TRUE(
        killed_at(crash_steps::kConversionPlaintextPreserved, [&] { (void)ws.open_fresh(); }));
    const fs::path copy = ws.folder() / kEncryptedConversionCopyName;
    std::string bytes = read_file(copy);
    // XOR with a non-zero value always changes the byte, for example 0x00 to 0x5A, and the file
    // keeps its size, so only a check of the content can notice.
    bytes[bytes.size() / 2] ^= 0x5A;
    { std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes; }
    auto opened = ws.open_fresh();
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().starts_with("Encrypted database")) << opened.error();
    // A damaged copy is handled unlike a lost one: there is no rollback and no new export, and
    // both copies stay as they were for recovery by hand.
    EXPECT_FALSE(fs::exists(ws.database()));
    EXPECT_EQ(read_file(copy), bytes);
    EXPECT_TRUE(fs::exists(ws.folder() / kPlaintextBackupCopyName));
}

}  // namespace
}  // namespace pelmiran
