// import_document through the headless runner on a real encrypted workspace whose key lives in
// the session's Secret Service, after a matterCreate: the answer, every row and file an import
// leaves, duplicates and new versions, the source rule with the dialog's grants, and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "crypto/crypto.h"
#include "db/encrypted_file.h"
#include "db/sqlite.h"
#include "document_foundation/import_fixture.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/runner_fixture.h"
#include "secure_storage/key_vault.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"
#include "workspace/keys.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

// Each test sends commands to the runner and compares the whole JSON answer with an exact expected
// value, then opens the workspace database directly to check what was stored. The number passed to
// import is the expected matter revision. A new import raises the revision by one, while
// duplicates and refusals leave it alone, so the calls inside a test depend on their order.
// Refusals come in two shapes: the coded object built here, and a plain string for arguments that
// cannot be decoded.
Json failure(std::string_view code, std::string_view message) {
    return {{"error", {{"code", code}, {"details", {{"message", message}}}, {"version", 1}}}};
}
// Callers compare the full object, so any change of wording in the runner's message has to be made
// here too.
Json outside_refusal() {
    return failure("NATIVE_COMMAND_FAILED",
                   "Import source must be inside the active workspace or selected with the "
                   "native file picker");
}

using ImportDocument = DocumentRunner;

TEST_F(ImportDocument, ATextFileInsideTheWorkspaceLeavesEveryRowAndFile) {
    const std::string bytes = "FIR No. 112/2024, P.S. Koregaon Park\n";
    // The hash and custody path are worked out from the bytes before the import, so the answer is
    // checked against values it did not supply.
    const std::string hash = sha256_hex(bytes);
    const std::string src = file(ws / "papers" / "fir.txt", bytes);
    const std::string custody = custody_relative_path("m1", hash, "txt");

    // The raw text is kept because the comparison below also covers member order and spacing,
    // which parsed values would not show reliably.
    const std::string answer = app->call_text(import_line(src, 0));
    const Json parsed = parse_json(answer).value();
    // Stops the test here on a refusal, since reading a missing key from a const Json is
    // undefined.
    ASSERT_TRUE(parsed.contains("ok")) << answer;
    const Json& r = parsed["ok"];
    const std::string doc = r["documentId"], version = r["documentVersionId"], job = r["jobId"];
    // Seven members, in this order.
    EXPECT_EQ(answer, R"({"ok":{"documentId":")" + doc + R"(","documentVersionId":")" + version +
                          R"(","sourceHash":")" + hash + R"(","custodyPath":")" + custody +
                          R"(","revision":1,"duplicate":false,"jobId":")" + job + R"("}})");
    // The rest of each id is not predictable, so only the prefix is checked. The colon matters:
    // "document-version:" does not start with "document:".
    EXPECT_TRUE(doc.starts_with("document:") && version.starts_with("document-version:") &&
                job.starts_with("document-job:"));
    EXPECT_EQ(read_file(ws / custody), bytes);
    // file_mode answers 0 when the file cannot be inspected, so a missing file fails here as well.
    EXPECT_EQ(file_mode(ws / custody), 0600u);
    // This also passes when the staging folder does not exist; the journal's staging_path below
    // shows that a staging path was assigned.
    EXPECT_EQ(staging_entries(ws), 0u);

    Database d = direct();
    const std::string v = "'" + version + "'";
    // In SQLite, joining with || gives NULL as soon as one part is NULL, and text() then returns
    // "<null>". One unexpected NULL column therefore fails the whole comparison. The size here is
    // 37 bytes.
    EXPECT_EQ(text(d,
                   "SELECT operation||'|'||matter_id||'|'||document_id||'|'||document_version_id"
                   "||'|'||source_path||'|'||custody_path||'|'||source_hash||'|'||size_bytes"
                   "||'|'||stage FROM document_import_journal"),
              "import|m1|" + doc + "|" + version + "|" + src + "|" + custody + "|" + hash + "|" +
                  std::to_string(bytes.size()) + "|finalized");
    // The journal keeps the staging path after finalizing, although the folder no longer holds any
    // entry. Only the form of the path is checked.
    EXPECT_TRUE(is_staging_path(text(d, "SELECT staging_path FROM document_import_journal")));
    // The closing 1 is the result of IS NOT NULL: the time must be set, but its value is not
    // compared.
    EXPECT_EQ(text(d,
                   "SELECT matter_id||'|'||path||'|'||name||'|'||extension||'|'||size_bytes||'|'"
                   "||fingerprint||'|'||needs_ocr||'|'||kind||'|'||lifecycle_state||'|'||"
                   "current_version_id||'|'||(created_at IS NOT NULL) FROM documents"),
              "m1|" + custody + "|fir.txt|txt|" + std::to_string(bytes.size()) + "|" + hash +
                  "|0|source|active|" + version + "|1");
    // A first version has no predecessor, so COALESCE turns that NULL into "-" to keep the joined
    // text from becoming NULL.
    EXPECT_EQ(text(d,
                   "SELECT document_id||'|'||version_number||'|'||path||'|'||name||'|'||"
                   "mime_type||'|'||source_hash||'|'||custody_path||'|'||"
                   "COALESCE(predecessor_version_id,'-')||'|'||lifecycle_state||'|'||"
                   "extraction_state||'|'||extraction_quality||'|'||quality_report_json||'|'||"
                   "(finalized_at IS NOT NULL) FROM document_versions"),
              doc + "|1|" + custody + "|fir.txt|text/plain|" + hash + "|" + custody +
                  "|-|active|pending|pending|{}|1");
    // The two bars before "source:" enclose an empty publisher. It has to be an empty string,
    // because NULL would wipe out the whole joined text.
    EXPECT_EQ(text(d,
                   "SELECT kind||'|'||document_id||'|'||title||'|'||canonical_locator||'|'||"
                   "publisher||'|'||substr(id,1,7) FROM sources"),
              "matter-document|" + doc + "|fir.txt|" + custody + "||source:");
    EXPECT_EQ(text(d, "SELECT locator_json FROM source_snapshots WHERE document_version_id=" + v),
              R"({"custodyPath":")" + custody + R"(","pageConvention":"oneBased"})");
    EXPECT_EQ(text(d, "SELECT content_hash FROM source_snapshots"), hash);
    // The job id given in the answer is the id of this row, and the job is still waiting with no
    // attempts made when the import returns.
    EXPECT_EQ(text(d,
                   "SELECT id||'|'||kind||'|'||status||'|'||progress||'|'||cancel_requested||'|'"
                   "||attempts FROM document_jobs WHERE document_version_id=" +
                       v),
              job + "|extract|pending|0|0|0");
    // The matter starts at revision 0 and the import expected 0, so the stored value is 1, the
    // same as in the answer.
    EXPECT_EQ(count(d,
                    "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND "
                    "scope_id='m1'"),
              1);
    // The event_type filter keeps other audit rows of the matter out. In the expected tail
    // "1|1|-", the parts are event_version, revision and a NULL command_id.
    EXPECT_EQ(text(d,
                   "SELECT substr(event_id,1,6)||'|'||actor_type||'|'||event_type||'|'||"
                   "entity_type||'|'||entity_id||'|'||event_version||'|'||revision||'|'||"
                   "COALESCE(command_id,'-') FROM audit_events WHERE matter_id='m1' AND "
                   "event_type='document.imported'"),
              "audit:|local-user|document.imported|document-version|" + version + "|1|1|-");
    // A missing predecessor is written as a JSON null, not left out of the payload.
    EXPECT_EQ(text(d, "SELECT payload_json FROM audit_events WHERE event_type='document.imported'"),
              R"({"custodyPath":")" + custody + R"(","predecessorVersionId":null,"sourceHash":")" +
                  hash + R"("})");
}

TEST_F(ImportDocument, DuplicatesNewVersionsAndContentOfAnotherDocument) {
    const std::string src = file(ws / "fir.txt", "first bytes");
    const Json first = import(src, 0);
    ASSERT_TRUE(first.contains("ok")) << first;
    const Json& f = first["ok"];

    // The same bytes, again and under another name with an upper-case extension.
    for (const std::string& again : {src, file(ws / "copy of fir.TXT", "first bytes")}) {
        // A duplicate returns the first import's answer unchanged except for this flag, so the
        // ids, the jobId and revision 1 must all come back the same.
        Json expected = f;
        expected["duplicate"] = true;
        // Both rounds can expect revision 1 because a duplicate does not advance it.
        EXPECT_EQ(import(again, 1), Json({{"ok", expected}})) << again;
    }
    // documentId null is the same as absent.
    EXPECT_EQ(import(src, 1, Json())["ok"]["duplicate"], true);
    {
        // The block closes this database handle before the next import runs.
        Database d = direct();
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_versions"), 1);
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_import_journal"), 1);
        EXPECT_EQ(
            count(d, "SELECT COUNT(*) FROM audit_events WHERE event_type='document.imported'"), 1);
    }
    EXPECT_EQ(staging_entries(ws), 0u);

    // A new version of the document.
    const Json second = import(file(ws / "fir-amended.md", "second bytes"), 1, f["documentId"]);
    ASSERT_TRUE(second.contains("ok")) << second;
    EXPECT_EQ(second["ok"]["documentId"], f["documentId"]);
    // The import expected revision 1, so a new version moves the matter to 2.
    EXPECT_EQ(second["ok"]["revision"], 2);
    {
        Database d = direct();
        const std::string v1 = "'" + f["documentVersionId"].get<std::string>() + "'";
        const std::string v2 = "'" + second["ok"]["documentVersionId"].get<std::string>() + "'";
        // Adding a version also changes the older row, which stays in the table under its own id.
        EXPECT_EQ(text(d, "SELECT lifecycle_state FROM document_versions WHERE id=" + v1),
                  "superseded");
        EXPECT_EQ(text(d,
                       "SELECT version_number||'|'||predecessor_version_id||'|'||mime_type FROM "
                       "document_versions WHERE id=" +
                           v2),
                  "2|" + f["documentVersionId"].get<std::string>() + "|text/markdown");
        // The document row takes its name and extension from the newest file. No WHERE is needed
        // while the matter has a single document.
        EXPECT_EQ(text(d, "SELECT name||'|'||extension||'|'||current_version_id FROM documents"),
                  "fir-amended.md|md|" + second["ok"]["documentVersionId"].get<std::string>());
        // dump() already puts quotes around the id, so the literals on either side leave them out.
        EXPECT_EQ(text(d, "SELECT payload_json FROM audit_events WHERE entity_id=" + v2),
                  R"({"custodyPath":")" + second["ok"]["custodyPath"].get<std::string>() +
                      R"(","predecessorVersionId":)" + f["documentVersionId"].dump() +
                      R"(,"sourceHash":")" + sha256_hex("second bytes") + R"("})");
        // Snapshots are kept per version, while both versions share the document's one source row.
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM source_snapshots"), 2);
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM sources"), 1);
    }
    // The older version's bytes given for the same document: that version, as a duplicate.
    EXPECT_EQ(import(src, 2, f["documentId"])["ok"]["documentVersionId"], f["documentVersionId"]);

    // Bytes of another document of the matter.
    const Json other = import(file(ws / "panchnama.txt", "other document"), 2);
    ASSERT_TRUE(other.contains("ok")) << other;
    // Matching by content reaches across the matter, so naming a different document is refused
    // instead of being answered as a duplicate. Revision 3 is current, which rules out a conflict
    // as the cause.
    EXPECT_EQ(import(file(ws / "p2.txt", "other document"), 3, f["documentId"]),
              failure("DOCUMENT_FOUNDATION_FAILED",
                      "Content already belongs to another document; choose that document instead"));
    EXPECT_EQ(staging_entries(ws), 0u);

    // Bytes whose only version is tombstoned: nothing written, nothing left behind.
    ASSERT_TRUE(direct()
                    .exec("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id='" +
                          other["ok"]["documentVersionId"].get<std::string>() + "'")
                    .ok());
    // The direct UPDATE above did not touch the matter's revision, so 3 is still right. The bytes
    // are recognised under a new file name and without a documentId.
    EXPECT_EQ(
        import(file(ws / "p3.txt", "other document"), 3),
        failure("DOCUMENT_FOUNDATION_FAILED", "Content belongs to a tombstoned document version"));
    EXPECT_EQ(staging_entries(ws), 0u);
    {
        Database d = direct();
        // The three rows belong to the first file, its amended version and the other document; the
        // duplicates and refusals added none.
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_import_journal"), 3);
    }

    // A stale or negative revision is refused before anything is copied.
    const Json conflict = {
        {"error",
         {{"code", "REVISION_CONFLICT"}, {"details", {{"currentRevision", 3}}}, {"version", 1}}}};
    EXPECT_EQ(import(file(ws / "late.txt", "late"), 2), conflict);
    // A negative number gets the same conflict answer, not an argument error.
    EXPECT_EQ(import(file(ws / "late.txt", "late"), -1), conflict);
    // The folder checked is named after the first two hex digits of the hash. If the bytes are
    // changed, their hash must not share those digits with a file already imported here.
    EXPECT_FALSE(fs::exists(ws / ".pelmiran/documents" / custody_matter_key("m1") /
                            sha256_hex("late").substr(0, 2)));
    EXPECT_EQ(staging_entries(ws), 0u);
    // The current revision is given so that the call gets past the conflict check and reaches the
    // check of the target document.
    EXPECT_EQ(
        import(file(ws / "late.txt", "late"), 3, "document:nope"),
        failure("DOCUMENT_FOUNDATION_FAILED", "Target document does not belong to the matter"));
}

TEST_F(ImportDocument, SourcesOutsideTheWorkspaceNeedAnOpenDialogGrant) {
    const std::string outside = file(dir / "Downloads" / "bail order.pdf", "%PDF-1.7 order");
    // Neither this folder nor the next may count as the workspace: a name that begins alike or
    // differs only in letter case is not enough.
    const std::string sibling = file(dir / "Case-old" / "notes.txt", "old notes");
    const std::string cased = file(dir / "case" / "notes.txt", "cased notes");
    EXPECT_EQ(import(outside, 0), outside_refusal());
    EXPECT_EQ(import(sibling, 0), outside_refusal());
    // Refusals leave the matter at revision 0, which is why the granted import further down still
    // expects 0.
    EXPECT_EQ(import(cased, 0), outside_refusal());

    // A save grant never lets a file be read in.
    EXPECT_TRUE(app->call({{"grant", outside}, {"dialog", "save"}}).contains("ok"));
    EXPECT_EQ(import(outside, 0), outside_refusal());

    EXPECT_TRUE(app->call({{"grant", outside}, {"dialog", "open"}}).contains("ok"));
    const Json first = import(outside, 0);
    ASSERT_TRUE(first.contains("ok")) << first;
    EXPECT_EQ(first["ok"]["custodyPath"],
              custody_relative_path("m1", sha256_hex("%PDF-1.7 order"), "pdf"));
    // The grant moved to this window: again from it, no new dialog needed.
    EXPECT_EQ(import(outside, 1)["ok"]["duplicate"], true);
    // Another window with the same workspace approved has no grant.
    ASSERT_TRUE(app->call(allow("side")).contains("ok"));
    // These bytes are already in custody and the revision is current, yet the window is refused:
    // the source rule comes before any duplicate answer. The nullptr stands for no documentId and
    // is there only to reach the window argument.
    EXPECT_EQ(import(outside, 1, nullptr, "side"), outside_refusal());
}

TEST_F(ImportDocument, RefusalsOfTheSourceAndTheInput) {
    const std::string target = file(ws / "real.txt", "real");
    // The link points to a regular file inside the workspace, so being a link is the only ground
    // for refusal.
    fs::create_symlink(target, ws / "link.txt");
    const Json not_regular =
        failure("NATIVE_COMMAND_FAILED", "Import source must be a non-symlink regular file");
    EXPECT_EQ(import((ws / "link.txt").string(), 0), not_regular);
    // The folder carries a .txt name so that its extension cannot be what gets it refused.
    fs::create_directories(ws / "folder.txt");
    EXPECT_EQ(import((ws / "folder.txt").string(), 0), not_regular);
    EXPECT_EQ(import((ws / "absent.txt").string(), 0),
              failure("NATIVE_COMMAND_FAILED",
                      "Unable to inspect import source: No such file or directory"));
    // A docx file is a ZIP container, so PDF bytes under that extension fail the check of content
    // against name.
    EXPECT_EQ(import(file(ws / "scan.docx", "%PDF-1.4"), 0),
              failure("DOCUMENT_FOUNDATION_FAILED", "Corrupt or mislabeled docx input"));
    EXPECT_EQ(import(file(ws / "README", "no extension"), 0),
              failure("DOCUMENT_FOUNDATION_FAILED", "Import source has no supported extension"));

    // Sends the input object as it is, so fields can be left out or given the wrong type.
    auto raw = [&](Json input) {
        return app->call({{"command", "import_document"}, {"args", {{"input", std::move(input)}}}});
    };
    Json good = {{"workspacePath", ws.string()},
                 {"matterId", "m1"},
                 {"sourcePath", target},
                 {"expectedRevision", 0},
                 {"unknownKey", [] {
                      return Json::array({1, 2});
                  }()}};
    // Decoding errors are plain strings under "error", without the code and details that failure()
    // builds.
    const std::string prefix = "invalid args `input` for command `import_document`: ";
    Json missing = good;
    missing.erase("expectedRevision");
    EXPECT_EQ(raw(missing), Json({{"error", prefix + "missing field `expectedRevision`"}}));
    Json fractional = good;
    fractional["expectedRevision"] = 1.5;
    EXPECT_EQ(raw(fractional),
              Json({{"error", prefix + "invalid type: floating point `1.5`, expected i64"}}));
    // documentId may be absent or null, but a value of another type is refused.
    Json wrong = good;
    wrong["documentId"] = 7;
    EXPECT_EQ(raw(wrong),
              Json({{"error", prefix + "invalid type: integer `7`, expected a string"}}));
    Json nul = good;
    // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
    // end after "a".
    nul["sourcePath"] = std::string("a\0b", 3);
    // The value is a valid string, so decoding passes and the message comes without the prefix.
    EXPECT_EQ(raw(nul), Json({{"error", "Path contains null bytes"}}));
    // Success from expected revision 0 to 1 also shows that none of the refusals above advanced
    // the matter.
    EXPECT_EQ(raw(good)["ok"]["revision"], 1) << "unknown keys are ignored";
}

}  // namespace
}  // namespace pelmiran::document_foundation
