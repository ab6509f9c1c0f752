// Tombstoning a document version through the headless runner on a real encrypted workspace:
// the rows and files of a tombstone, shared and foreign bytes that stay where they are, the
// refusals, the compensation of a failed transaction and a runner killed at each crash point.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/crypto.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/runner_fixture.h"
#include "fs_util/crash_points.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

// Commands go through `app`, while the checks read the rows over a separate connection from
// direct(). `revision` holds the number a caller would send next. The tombstone() helper updates
// it on success only, so a test that raises the revision by a raw call has to carry the new number
// itself.
class Tombstone : public DocumentRunner {
  protected:
    Json tombstone(const std::string& version, std::int64_t expected) {
        const Json answer = app->call(tombstone_line(version, expected));
        if (answer.contains("ok") && answer["ok"].is_number_integer())
            revision = answer["ok"].get<std::int64_t>();
        return answer;
    }
    // An imported and extracted text file.
    Json extracted(const std::string& name, const std::string& bytes) {
        const Json imported = add(name, bytes);
        EXPECT_TRUE(run().contains("ok"));
        return imported;
    }
    // The 'delete' journal rows of a version, oldest first, with every column but the times.
    static std::string journal(Database& d, const std::string& version) {
        // Columns are joined by '|' and rows by ' ; '. Empty staging path, size and error are
        // written as '-', because in SQLite joining a NULL makes the whole row NULL, and
        // group_concat would then drop it without a trace. The inner query sorts by rowid so that
        // the newest attempt comes last.
        return text(
            d,
            "SELECT group_concat(row, ' ; ') FROM (SELECT matter_id||'|'||document_id||'|'||"
            "source_path||'|'||coalesce(staging_path,'-')||'|'||custody_path||'|'||"
            "source_hash||'|'||coalesce(size_bytes,'-')||'|'||stage||'|'||"
            "coalesce(error,'-') AS row FROM document_import_journal WHERE "
            "operation='delete' AND document_version_id=" +
                q(version) + " ORDER BY rowid)");
    }
    static std::string lifecycle(Database& d, const std::string& version) {
        return text(d, "SELECT lifecycle_state FROM document_versions WHERE id=" + q(version));
    }
    std::int64_t stored_revision(Database& d) {
        return count(d, "SELECT revision FROM domain_revisions WHERE scope_id='m1'");
    }
};

TEST_F(Tombstone, MovesTheBytesToTheTrashAndTombstonesTheRows) {
    const std::string bytes = "First paragraph.\n\nSecond paragraph.";
    const Json doc = extracted("brief.txt", bytes);
    const std::string version = doc["documentVersionId"], document = doc["documentId"],
                      hash = doc["sourceHash"], custody = doc["custodyPath"];
    // The trash name comes from the hash of the bytes, not from the version id, so versions with
    // equal bytes map to one trash file.
    const std::string trash = ".pelmiran/trash/" + hash + ".deleted";
    Database d = direct();
    ASSERT_GT(count(d, "SELECT COUNT(*) FROM extraction_spans_fts WHERE document_version_id=" +
                           q(version)),
              0);
    const std::int64_t spans =
        count(d, "SELECT COUNT(*) FROM extraction_spans WHERE document_version_id=" + q(version));

    // A bare integer, one above the revision the caller saw.
    EXPECT_EQ(app->call_text(tombstone_line(version, revision)),
              R"({"ok":)" + std::to_string(revision + 1) + "}");
    // call_text bypasses the tombstone() helper, so `revision` still holds the old number, and the
    // new one is kept here for the rest of the test.
    const std::int64_t after = revision + 1;
    EXPECT_EQ(sha256_hex(read_file(ws / trash)), hash);
    // The trash, like custody, is its owner's alone.
    for (const auto& [path, mode] : {std::pair{ws / ".pelmiran", 0700},
                                     {ws / ".pelmiran/trash", 0700},
                                     {ws / ".pelmiran/documents", 0700},
                                     {ws / trash, 0600}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask 07777 takes in the setuid, setgid and sticky bits as well, so the mode must
        // match exactly; 0750 on a folder would fail.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << path;
    }
    EXPECT_FALSE(fs::exists(ws / custody));
    EXPECT_EQ(lifecycle(d, version), "tombstoned");
    EXPECT_EQ(text(d,
                   "SELECT lifecycle_state||':'||(tombstoned_at IS NOT NULL) FROM documents "
                   "WHERE id=" +
                       q(document)),
              "tombstoned:1");
    // Tombstoning keeps the extracted spans and removes just their full-text rows, so the text
    // drops out of the index while the spans table stays complete.
    EXPECT_EQ(
        count(d, "SELECT COUNT(*) FROM extraction_spans WHERE document_version_id=" + q(version)),
        spans);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans_fts WHERE document_version_id=" +
                           q(version)),
              0);
    EXPECT_EQ(stored_revision(d), after);
    EXPECT_EQ(text(d,
                   "SELECT matter_id||'|'||actor_type||'|'||entity_type||'|'||entity_id||'|'||"
                   "payload_json||'|'||event_version||'|'||revision FROM audit_events WHERE "
                   "event_type='document.tombstoned'"),
              "m1|local-user|document-version|" + version + R"(|{"sourceHash":")" + hash +
                  R"(","trashPath":")" + trash + R"("}|1|)" + std::to_string(after));
    // In a delete row source_path holds the custody path and custody_path holds the trash path:
    // where the bytes come from and where they go. Staging path, size and error stay NULL and show
    // as '-'.
    EXPECT_EQ(journal(d, version),
              "m1|" + document + "|" + custody + "|-|" + trash + "|" + hash + "|-|finalized|-");
    // The prefix "document-delete:" is 16 characters long, so a total length of 48 leaves 32 for
    // the rest of the id.
    EXPECT_EQ(text(d,
                   "SELECT substr(id,1,16)||length(id) FROM document_import_journal WHERE "
                   "operation='delete'"),
              "document-delete:48");

    // Once more: the bytes are gone from custody, so the move fails and its intent stays.
    EXPECT_EQ(
        tombstone(version, after),
        foundation_failure("Unable to move custody bytes to trash: No such file or directory"));
    // The second attempt adds its own row after the finished one instead of reusing it. That row
    // survives the failure because the intent is recorded before the move is tried.
    EXPECT_EQ(journal(d, version), "m1|" + document + "|" + custody + "|-|" + trash + "|" + hash +
                                       "|-|finalized|- ; m1|" + document + "|" + custody + "|-|" +
                                       trash + "|" + hash + "|-|intent|-");
    EXPECT_EQ(stored_revision(d), after);
    EXPECT_TRUE(fs::exists(ws / trash));
}

TEST_F(Tombstone, RefusalsWriteNothing) {
    const Json doc = extracted("a.txt", "alpha");
    const std::string version = doc["documentVersionId"];
    Database d = direct();
    // An attached version never taken into custody has no custody path.
    const Json attached = app->call(pelmiran::testing::repository_call(
        ws.string(),
        pelmiran::testing::envelope("c-attach", "matter", "m1", "doc-attached", revision,
                                    {{"type", "documentAttach"},
                                     {"id", "doc-attached"},
                                     {"matter_id", "m1"},
                                     {"path", (dir / "elsewhere.pdf").string()},
                                     {"name", "elsewhere.pdf"},
                                     {"size_bytes", 3},
                                     {"fingerprint", "f1"},
                                     {"mime_type", "application/pdf"},
                                     {"needs_ocr", false}})));
    ASSERT_TRUE(attached.contains("ok")) << attached;
    const std::int64_t at = stored_revision(d);
    const std::string attached_version =
        text(d, "SELECT id FROM document_versions WHERE document_id='doc-attached'");

    struct Case {
        const char* what;
        Json answer;
        Json expected;
    };
    // All four calls run while this array is built, before the first check. The loop therefore
    // examines the state left by all of them together, and a journal row written by one would fail
    // every case. With a stored revision of 7, the stale call sends 6 and is told 7.
    const Case cases[] = {
        {"stale", tombstone(version, at - 1), revision_conflict(at)},
        {"unknown version", tombstone("document-version:none", at),
         foundation_failure("Document version was not found")},
        {"attached, not adopted", tombstone(attached_version, at),
         foundation_failure("Document version was not found")},
        {"another window", app->call(tombstone_line(version, at, "other")),
         failure("Workspace access has not been approved for this application session")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
        EXPECT_EQ(count(d,
                        "SELECT COUNT(*) FROM document_import_journal WHERE "
                        "operation='delete'"),
                  0)
            << c.what;
        EXPECT_EQ(stored_revision(d), at) << c.what;
        EXPECT_EQ(lifecycle(d, version), "active") << c.what;
    }
    Json missing = tombstone_line(version, at);
    missing["args"]["input"].erase("expectedRevision");
    EXPECT_EQ(app->call(missing),
              Json({{"error",
                     "invalid args `input` for command `tombstone_document_version`: "
                     "missing field `expectedRevision`"}}));

    // A matter without a revision row: the read finds nothing, and still nothing is written.
    ASSERT_TRUE(d.exec("DELETE FROM domain_revisions WHERE scope_id='m1'").ok());
    EXPECT_EQ(tombstone(version, at), foundation_failure("Query returned no rows"));
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_import_journal WHERE operation='delete'"), 0);
}

// Bytes that stay where they are: an older version's (the document stays active), bytes another
// live version uses, and files a version carried over from an older workspace names outside W.
TEST_F(Tombstone, SharedAndForeignBytesStayWhereTheyAre) {
    const Json first = extracted("v1.txt", "version one");
    const std::string document = first["documentId"];
    const Json second = import(file(ws / "src" / "v2.txt", "version two"), revision, document);
    ASSERT_TRUE(second.contains("ok")) << second;
    revision = second["ok"]["revision"];
    Database d = direct();

    // Not the current version: its bytes move, the document stays active.
    ASSERT_TRUE(tombstone(first["documentVersionId"], revision).contains("ok"));
    EXPECT_EQ(text(d,
                   "SELECT lifecycle_state||':'||coalesce(tombstoned_at,'-') FROM documents "
                   "WHERE id=" +
                       q(document)),
              "active:-");
    EXPECT_FALSE(fs::exists(ws / first["custodyPath"].get<std::string>()));

    // A second live version on the same custody file (another document, by hand).
    const std::string v2 = second["ok"]["documentVersionId"];
    const std::string custody = second["ok"]["custodyPath"], hash = second["ok"]["sourceHash"];
    // The rows are copied through temporary tables so that every column carries over without being
    // listed. The twin document's current_version_id is cleared, because the copied value would
    // point at a version of the other document. The twin version keeps the custody path and hash
    // of v2, which is what makes the bytes shared.
    ASSERT_TRUE(d.exec("CREATE TEMP TABLE dk AS SELECT * FROM documents WHERE id=" + q(document) +
                       "; UPDATE dk SET id='doc-twin', path='twin', current_version_id=NULL; "
                       "INSERT INTO documents SELECT * FROM dk; CREATE TEMP TABLE vk AS SELECT * "
                       "FROM document_versions WHERE id=" +
                       q(v2) +
                       "; UPDATE vk SET id='ver-twin', document_id='doc-twin'; INSERT INTO "
                       "document_versions SELECT * FROM vk")
                    .ok());
    // `at` is captured first because tombstone() overwrites `revision`, and the order in which the
    // arguments of EXPECT_EQ are evaluated is not fixed.
    std::int64_t at = revision;
    EXPECT_EQ(tombstone(v2, at), Json({{"ok", at + 1}}));
    EXPECT_EQ(read_file(ws / custody), "version two");
    EXPECT_FALSE(fs::exists(ws / (".pelmiran/trash/" + hash + ".deleted")));
    EXPECT_EQ(lifecycle(d, v2), "tombstoned");
    // The journal names the trash path and reaches "finalized" although nothing was moved, so a
    // finalized delete row does not prove that a trash file exists.
    EXPECT_EQ(journal(d, v2), "m1|" + document + "|" + custody + "|-|.pelmiran/trash/" + hash +
                                  ".deleted|" + hash + "|-|finalized|-");
    EXPECT_EQ(text(d,
                   "SELECT json_extract(payload_json,'$.trashPath') FROM audit_events WHERE "
                   "event_type='document.tombstoned' AND entity_id=" +
                       q(v2)),
              ".pelmiran/trash/" + hash + ".deleted");
    // Shared bytes tombstone again (the twin still lives) and raise the revision again.
    at = revision;
    // A repeat succeeds here but fails in the first test: with the twin still live no move is
    // attempted, so there is no missing file to fail on.
    EXPECT_EQ(tombstone(v2, at), Json({{"ok", at + 1}}));

    // Carried over from an older workspace: the user's own file outside W, a fingerprint that
    // names no trash file. Tombstoned in the rows; no file anywhere moves.
    const fs::path outside = dir / "outside" / "legacy.txt";
    write_file(outside, "the user's own file");
    struct Legacy {
        const char* id;
        std::string hash;
        const char* finalized;
    };
    // The first hash would lead out of the trash: ".pelmiran/trash/../../x.deleted" resolves to
    // "x.deleted" in the workspace root. The second is the true hash of the outside file, so
    // matching bytes are no reason to move it either. One version has no finalized_at, the other
    // has one.
    const Legacy legacy[] = {{"legacy-a", "../../x", "NULL"},
                             {"legacy-b", sha256_hex("the user's own file"), "'2020-01-01'"}};
    for (const Legacy& l : legacy) {
        SCOPED_TRACE(l.id);
        // The id is appended to the document's path to keep the two documents apart, while both
        // versions name the same outside file. Each version is inserted and tombstoned within its
        // own pass, so the other is not live at that moment and sharing cannot be what keeps the
        // file in place.
        const std::string doc = std::string("doc-") + l.id, path = outside.string();
        // The document and its version refer to each other, so the document goes in without a
        // current version and is linked once the version exists.
        ASSERT_TRUE(
            d.exec("INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,"
                   "fingerprint,current_version_id) VALUES(" +
                   q(doc) + ",'m1'," + q(path + l.id) + ",'legacy.txt','txt',19," + q(l.hash) +
                   ",NULL); INSERT INTO document_versions(id,document_id,version_number,path,"
                   "name,extension,size_bytes,fingerprint,mime_type,source_hash,custody_path,"
                   "finalized_at) VALUES(" +
                   q(l.id) + "," + q(doc) + ",1," + q(path) + ",'legacy.txt','txt',19," +
                   q(l.hash) + ",'text/plain'," + q(l.hash) + "," + q(path) + "," + l.finalized +
                   "); UPDATE documents SET current_version_id=" + q(l.id) + " WHERE id=" + q(doc))
                .ok());
        at = revision;
        EXPECT_EQ(tombstone(l.id, at), Json({{"ok", at + 1}}));
        EXPECT_EQ(read_file(outside), "the user's own file");
        EXPECT_EQ(lifecycle(d, l.id), "tombstoned");
        EXPECT_EQ(text(d,
                       "SELECT stage||'|'||custody_path FROM document_import_journal WHERE "
                       "document_version_id=" +
                           q(l.id)),
                  "finalized|.pelmiran/trash/" + l.hash + ".deleted");
    }
    EXPECT_FALSE(fs::exists(ws / "x.deleted"));
    EXPECT_FALSE(fs::exists(ws / (".pelmiran/trash/" + legacy[1].hash + ".deleted")));
}

// A failure inside the transaction rolls it back and puts the bytes back where they were.
TEST_F(Tombstone, AFailedTransactionPutsTheBytesBack) {
    const Json doc = extracted("brief.txt", "kept in custody");
    const std::string version = doc["documentVersionId"], custody = doc["custodyPath"];
    Database d = direct();
    // The trigger refuses the audit row, a step inside the transaction and after the move, so both
    // the rollback and the return of the file are exercised. The ABORT text becomes the runner's
    // answer.
    ASSERT_TRUE(d.exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN "
                       "SELECT RAISE(ABORT, 'audit refused'); END")
                    .ok());
    const std::int64_t at = revision;
    EXPECT_EQ(tombstone(version, at), foundation_failure("audit refused"));
    EXPECT_EQ(read_file(ws / custody), "kept in custody");
    EXPECT_FALSE(
        fs::exists(ws / (".pelmiran/trash/" + doc["sourceHash"].get<std::string>() + ".deleted")));
    // The journal stage outlives the rollback. Here it reads "custody" with the file back in
    // custody, whereas a kill at that stage leaves the file in the trash, so the stage alone does
    // not say where the bytes are.
    EXPECT_EQ(text(d, "SELECT stage FROM document_import_journal WHERE operation='delete'"),
              "custody");
    EXPECT_EQ(lifecycle(d, version), "active");
    EXPECT_GT(count(d, "SELECT COUNT(*) FROM extraction_spans_fts WHERE document_version_id=" +
                           q(version)),
              0);
    EXPECT_EQ(stored_revision(d), at);
    ASSERT_TRUE(d.exec("DROP TRIGGER refuse_audit").ok());
    // The same expected revision works once the trigger is gone, because the failed attempt used
    // up no number and left nothing that blocks a new one.
    EXPECT_EQ(tombstone(version, at), Json({{"ok", at + 1}}));
}

// A runner killed at each crash point leaves the rows and files the journal promises.
TEST_F(Tombstone, AKillAtEachCrashPointLeavesItsJournalState) {
    if (!crash_points_enabled()) GTEST_SKIP() << "crash points are compiled only into Debug builds";
    struct Case {
        const char* stage;
        bool in_trash;
    };
    // The steps run in this order: record the intent, move the file, advance the journal. Between
    // the last two the file is already in the trash while the journal still says "intent".
    const std::map<std::string_view, Case> cases = {
        {crash_steps::kTombstoneIntent, {"intent", false}},
        {crash_steps::kTombstoneTrashed, {"intent", true}},
        {crash_steps::kTombstoneCustody, {"custody", true}},
    };
    for (std::string_view point : crash_steps::kTombstone) {
        SCOPED_TRACE(point);
        // The loop follows the list in crash_steps, not the map, so a step added there without an
        // expectation here fails instead of going unchecked.
        ASSERT_TRUE(cases.contains(point)) << "no expectation for this step";
        const Case& c = cases.at(point);
        // Each pass uses its own bytes and so its own hash. With equal bytes, the trash file left
        // by an earlier kill would sit at the same path and spoil the check.
        const std::string bytes = "killed at " + std::string(point);
        const Json doc = extracted(std::string(point) + ".txt", bytes);
        const std::string version = doc["documentVersionId"], custody = doc["custodyPath"];
        const fs::path trash =
            ws / (".pelmiran/trash/" + doc["sourceHash"].get<std::string>() + ".deleted");

        ASSERT_TRUE(killed_at(point, tombstone_line(version, revision)));

        Database d = direct();
        EXPECT_EQ(text(d,
                       "SELECT stage FROM document_import_journal WHERE operation='delete' "
                       "AND document_version_id=" +
                           q(version)),
                  c.stage);
        EXPECT_EQ(fs::exists(trash), c.in_trash);
        // At each point the file is in exactly one of the two places, neither lost nor doubled.
        EXPECT_EQ(fs::exists(ws / custody), !c.in_trash);
        EXPECT_EQ(lifecycle(d, version), "active");
        EXPECT_EQ(stored_revision(d), revision);
        EXPECT_EQ(count(d,
                        "SELECT COUNT(*) FROM audit_events WHERE "
                        "event_type='document.tombstoned'"),
                  0);
        EXPECT_EQ(text(d, "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
}  // namespace pelmiran::document_foundation
