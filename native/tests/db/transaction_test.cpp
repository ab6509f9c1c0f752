// The shared transaction frame and the strict column reads of db/sqlite.h, on real files.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/transaction.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

// Throws instead of asserting because it returns a value and also runs in the fixture's member
// initializer, while the ASSERT macros need a function returning void.
Database open_file(const std::filesystem::path& path) {
    auto db = Database::open(path.string());
    if (!db.ok()) throw std::runtime_error(db.error());
    return std::move(db.value());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory, its
// own file and empty tables.
class TransactionFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // WAL mode is stored in the file, but foreign_keys holds only for this connection. The
        // child reference is deferred so that an orphan row passes its INSERT and fails at COMMIT,
        // which gives the tests a way to make a commit fail.
        ASSERT_TRUE(connection.db
                        .exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
                              "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                              "CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER "
                              "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                              "CREATE TABLE note(text TEXT)")
                        .ok());
    }

    // Counts on the same connection, which also sees its own uncommitted rows, so a count of 0
    // means the insert was really undone and not just hidden.
    std::int64_t notes() { return connection.db.query_int64("SELECT COUNT(*) FROM note").value(); }

    // Maps the frame's own failures to a text naming the step, so the tests see which it was.
    static Error mapped(TransactionStep step, const Error& error) {
        // Any step other than Begin gets the commit prefix. The prefix also shows whether an error
        // passed through this function at all, since a body's own error must arrive without one.
        return Err((step == TransactionStep::Begin ? "begin: " : "commit: ") + error.message);
    }

    // Declared before the connection because members are built in order and destroyed in reverse:
    // the directory exists before the file is opened and outlives the connection.
    testing::TempDir dir;
    WorkspaceConnection connection{open_file(dir / "frame.db")};
};

TEST_F(TransactionFrame, CommitsASucceedingBodyAndRollsBackAFailingOneWithItsOwnError) {
    auto written = in_transaction(connection, TransactionMode::Immediate, mapped,
                                  [](Database& db) -> Result<int> {
                                      // The macro leaves the body early with the error if the
                                      // insert fails, so 7 is returned only after the row was
                                      // written.
                                      PELMIRAN_TRY(db.exec("INSERT INTO note VALUES('kept')"));
                                      return 7;
                                  });
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, 7);

    Status refused =
        in_transaction(connection, TransactionMode::Immediate, mapped, [](Database& db) -> Status {
            PELMIRAN_TRY(db.exec("INSERT INTO note VALUES('lost')"));
            return Error::busy("the body's own refusal");
        });
    // Compares the whole error, with no "commit: " in front: a body's failure bypasses the mapper.
    EXPECT_EQ(refused.failure(), Error::busy("the body's own refusal"));
    // Only 'kept' remains; 'lost' was inserted successfully and then undone with its transaction.
    EXPECT_EQ(notes(), 1);
    EXPECT_FALSE(connection.db.in_transaction());
    // An ordinary rollback must leave the connection usable for the next transaction.
    EXPECT_FALSE(connection.broken);
}

TEST_F(TransactionFrame, ABodyThatChoosesToRollBackAnswersItsValueAndLeavesNothing) {
    auto answer = in_transaction(connection, TransactionMode::Immediate, mapped,
                                 [](Database& db) -> Result<TransactionEnding<std::string>> {
                                     PELMIRAN_TRY(db.exec("INSERT INTO note VALUES('probe')"));
                                     // The false asks for a rollback although the body succeeded.
                                     // The frame unwraps the ending, so the caller gets just the
                                     // string "stored" in a successful result.
                                     return TransactionEnding<std::string>{"stored", false};
                                 });
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "stored");
    EXPECT_EQ(notes(), 0);
}

TEST_F(TransactionFrame, AThrowingBodyIsRolledBackAndTheExceptionGoesOn) {
    EXPECT_THROW((void)in_transaction(connection, TransactionMode::Immediate, mapped,
                                      [](Database& db) -> Status {
                                          (void)db.exec("INSERT INTO note VALUES('lost')");
                                          // Thrown after the insert, so there is an open write for
                                          // the frame to undo before the exception reaches the
                                          // caller.
                                          throw std::runtime_error("library failure");
                                      }),
                 std::runtime_error);
    EXPECT_FALSE(connection.db.in_transaction());
    EXPECT_EQ(notes(), 0);
}

TEST_F(TransactionFrame, FailedBeginAndCommitAreMappedByStepAndACommitFailureRollsBack) {
    // A transaction opened by hand makes the frame's own BEGIN fail, as SQLite does not nest them.
    // The body would return Ok, so the error can only come from the begin step.
    ASSERT_TRUE(connection.db.exec("BEGIN").ok());
    Status nested = in_transaction(connection, TransactionMode::Deferred, mapped,
                                   [](Database&) -> Status { return Ok(); });
    EXPECT_EQ(nested.error(), "begin: cannot start a transaction within a transaction");
    // Succeeds only while a transaction is open, which shows that the failed frame left the outer
    // one alone.
    ASSERT_TRUE(connection.db.exec("ROLLBACK").ok());

    // A deferred foreign key is checked only at COMMIT, which then fails with the
    // transaction still open: the frame must end it.
    Status orphan =
        in_transaction(connection, TransactionMode::Immediate, mapped, [](Database& db) -> Status {
            PELMIRAN_TRY(db.exec("INSERT INTO note VALUES('lost')"));
            // Parent 99 does not exist, yet this insert succeeds and the body reports success; the
            // violation surfaces at COMMIT.
            return db.exec("INSERT INTO child VALUES(1, 99)");
        });
    EXPECT_EQ(orphan.error(), "commit: FOREIGN KEY constraint failed");
    EXPECT_FALSE(connection.db.in_transaction());
    // The valid note row goes too, because the failed commit discards the whole transaction.
    EXPECT_EQ(notes(), 0);
}

TEST_F(TransactionFrame, ImmediateTakesTheWriteLockAtOnceAndDeferredDoesNot) {
    // A second connection to the same file, since locks only show between connections.
    Database other = open_file(dir / "frame.db");
    auto other_can_write = [&] {
        const bool began = other.exec("BEGIN IMMEDIATE").ok();
        // The probe gives its lock back at once; holding it would block the frame's commit or the
        // next round.
        if (began) (void)other.exec("ROLLBACK");
        return began;
    };
    // Immediate takes the write lock before the body runs, so the probe inside must fail. Deferred
    // has run no statement by then and holds no lock, so the probe succeeds.
    for (const auto& [mode, writer_waits] : {std::pair{TransactionMode::Immediate, true},
                                             std::pair{TransactionMode::Deferred, false}}) {
        bool other_wrote = false;
        Status done = in_transaction(connection, mode, mapped, [&](Database&) -> Status {
            other_wrote = other_can_write();
            return Ok();
        });
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(other_wrote, !writer_waits);
    }
}

TEST(StatementWrites, AnswerTheChangedRowsAndTellARefusedForeignKeyByItsCode) {
    testing::TempDir dir;
    Database db = open_file(dir / "writes.db");
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON;"
                        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                        "CREATE TABLE child(id INTEGER PRIMARY KEY, "
                        "parent INTEGER NOT NULL REFERENCES parent(id));"
                        "INSERT INTO parent VALUES(1),(2)")
                    .ok());
    // Moves ids 1 and 2 to 11 and 12. No child row refers to them yet, so the foreign key does not
    // object, and both rows count as changed.
    auto changed = execute(db, "UPDATE parent SET id=id+10 WHERE id>=?1", 1);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(*changed, 2);

    // The reference is not deferred in this table, so the missing parent 99 is refused by the
    // statement itself, without waiting for a commit.
    auto orphan = execute(db, "INSERT INTO child VALUES(?1, ?2)", 1, 99);
    EXPECT_TRUE(orphan.is(ErrorCode::ForeignKey));
    EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
    // SQLite does not check a NULL against the parent table, so only NOT NULL can refuse this row.
    // Both refusals are constraint errors, and the code must still tell them apart.
    auto missing = execute(db, "INSERT INTO child VALUES(?1, NULL)", 2);
    EXPECT_TRUE(missing.is(ErrorCode::Failed)) << "a NOT NULL refusal is no foreign key";
}

TEST(StrictColumnRead, TakesEachTypeOnlyFromItsStorageClass) {
    testing::TempDir dir;
    Database db = open_file(dir / "columns.db");
    // One column for each SQLite storage class: text at index 0, integer at 1, real at 2, blob at
    // 3 and null at 4.
    auto stmt = db.prepare("SELECT 'text' AS t, 42 AS i, 1.5 AS r, x'00' AS b, NULL AS n");
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    // The value must be true as well, meaning that a row is ready; the reads below need one.
    ASSERT_TRUE(stmt->step().value());
    const Statement& s = *stmt;

    EXPECT_EQ(s.read<std::string>(0).value(), "text");
    EXPECT_EQ(s.read<std::string_view>(0).value(), "text");
    EXPECT_EQ(s.read<std::int64_t>(1).value(), 42);
    // Any nonzero integer would do in C terms; here 42, not just 1, reads as true.
    EXPECT_EQ(s.read<bool>(1).value(), true);
    EXPECT_EQ(s.read<double>(2).value(), 1.5);
    // An optional accepts NULL as an empty value, but it does not loosen the type: the refusals
    // below include an optional integer read from the text column.
    EXPECT_EQ(s.read<std::optional<std::string>>(4).value(), std::nullopt);
    EXPECT_EQ(s.read<std::optional<std::int64_t>>(1).value(), 42);

    struct Refusal {
        Result<std::string> read;
        std::string text;
    };
    // Brings results of different types into one, so that a single table can hold them; the text
    // "read" stands for a read that was not refused.
    auto as_text = [](auto r) -> Result<std::string> {
        if (!r.ok()) return r.take_error();
        return std::string("read");
    };
    // SQLite's own column functions would convert, turning 1.5 into 1 or 42 into text, while these
    // reads refuse. The plain read names the type it expected; read_named names the type it found
    // and the column.
    const Refusal refusals[] = {
        {as_text(s.read<std::string>(1)), "Invalid column type at index 1: expected text"},
        {as_text(s.read<std::string>(3)), "Invalid column type at index 3: expected text"},
        {as_text(s.read<std::string>(4)), "Invalid column type at index 4: expected text"},
        {as_text(s.read<std::int64_t>(0)), "Invalid column type at index 0: expected integer"},
        {as_text(s.read<std::int64_t>(2)), "Invalid column type at index 2: expected integer"},
        {as_text(s.read<bool>(4)), "Invalid column type at index 4: expected integer"},
        {as_text(s.read<double>(1)), "Invalid column type at index 1: expected real"},
        {as_text(s.read<std::optional<std::int64_t>>(0)),
         "Invalid column type at index 0: expected integer"},
        {as_text(s.read_named<std::string>(3)), "Invalid column type Blob at index: 3, name: b"},
        {as_text(s.read_named<std::int64_t>(4)), "Invalid column type Null at index: 4, name: n"},
        {as_text(s.read_named<std::int64_t>(2)), "Invalid column type Real at index: 2, name: r"},
    };
    for (const Refusal& refusal : refusals) EXPECT_EQ(refusal.read.error(), refusal.text);

    std::string kept = "unchanged";
    // Column 1 holds an integer, so reading it into a string fails, and the target must keep its
    // earlier value.
    EXPECT_FALSE(s.read_into(1, kept));
    EXPECT_EQ(kept, "unchanged");
}

}  // namespace
}  // namespace pelmiran
