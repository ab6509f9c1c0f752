// Adoption of versions never taken into custody (carried over by the migrations, or attached
// by the repository) through the recovery command on a real encrypted workspace.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/crypto.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/runner_fixture.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class Adoption : public DocumentRunner {
  protected:
    void SetUp() override {
        DocumentRunner::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        d = std::make_unique<Database>(direct());
        // Every stage a journal row passes through, in order.
        ASSERT_TRUE(d->exec("CREATE TABLE stage_log(id TEXT, stage TEXT); CREATE TRIGGER "
                            "log_stage AFTER UPDATE OF stage ON document_import_journal BEGIN "
                            "INSERT INTO stage_log VALUES(NEW.id, NEW.stage); END")
                        .ok());
    }
    Json recover() {
        return app->call({{"command", "recover_document_operations"},
                          {"args", {{"workspacePath", ws.string()}}},
                          {"window", "main"}});
    }
    static Json report(std::int64_t adopted, std::int64_t imports, std::int64_t jobs) {
        return {{"ok", {{"adopted", adopted}, {"imports", imports}, {"jobs", jobs}}}};
    }
    // A version as the migrations carry it over: custody path = path, source hash =
    // fingerprint, never finalized; with its canonical source and snapshot.
    std::string legacy(const std::string& doc, const std::string& path, const std::string& ext,
                       const std::string& created = "2020-01-01 00:00:00") {
        const std::string v = "legacy-document-version:" + doc, fp = "fp-" + doc;
        EXPECT_TRUE(
            d->exec("INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,"
                    "fingerprint) VALUES(" +
                    q(doc) + ",'m1'," + q(path) + ",'old." + ext + "'," + q(ext) + ",1," + q(fp) +
                    "); INSERT INTO document_versions(id,document_id,version_number,path,name,"
                    "extension,size_bytes,fingerprint,mime_type,source_hash,custody_path,"
                    "created_at) VALUES(" +
                    q(v) + "," + q(doc) + ",1," + q(path) + ",'old." + ext + "'," + q(ext) + ",1," +
                    q(fp) + ",'text/plain'," + q(fp) + "," + q(path) + "," + q(created) +
                    "); UPDATE documents SET current_version_id=" + q(v) + " WHERE id=" + q(doc) +
                    "; INSERT INTO sources(id,matter_id,kind,document_id,title,canonical_locator,"
                    "publisher) VALUES(" +
                    q("source-" + doc) + ",'m1','matter-document'," + q(doc) + ",'old'," + q(path) +
                    ",''); INSERT INTO source_snapshots(id,source_id,document_version_id,"
                    "content_hash) VALUES(" +
                    q("snap-" + doc) + "," + q("source-" + doc) + "," + q(v) + "," + q(fp) + ")")
                .ok());
        return v;
    }
    std::string finalized(const std::string& version) {
        return text(
            *d, "SELECT finalized_at IS NOT NULL FROM document_versions WHERE id=" + q(version));
    }
    std::unique_ptr<Database> d;
};

TEST_F(Adoption, TakesAFileInsideTheWorkspaceIntoCustody) {
    const std::string bytes = "A brief kept where the user keeps it.";
    write_file(ws / "inbox" / "brief.txt", bytes);
    const std::string v = legacy("doc-a", "inbox/brief.txt", "txt");
    const std::string hash = sha256_hex(bytes), custody = custody_relative_path("m1", hash, "txt");
    const std::int64_t revision_before =
        count(*d, "SELECT revision FROM domain_revisions WHERE scope_id='m1'");
    const std::int64_t audits_before = count(*d, "SELECT COUNT(*) FROM audit_events");

    EXPECT_EQ(recover(), report(1, 0, 0));
    EXPECT_EQ(read_file(ws / custody), bytes);
    EXPECT_EQ(read_file(ws / "inbox" / "brief.txt"), bytes) << "the original stays";
    EXPECT_EQ(text(*d,
                   "SELECT path||'|'||custody_path||'|'||size_bytes||'|'||fingerprint||'|'||"
                   "source_hash||'|'||mime_type||'|'||extraction_state||'|'||"
                   "extraction_quality||'|'||(finalized_at IS NOT NULL) FROM "
                   "document_versions WHERE id=" +
                       q(v)),
              custody + "|" + custody + "|" + std::to_string(bytes.size()) + "|" + hash + "|" +
                  hash + "|text/plain|pending|pending|1");
    EXPECT_EQ(text(*d,
                   "SELECT path||'|'||size_bytes||'|'||fingerprint FROM documents WHERE "
                   "id='doc-a'"),
              custody + "|" + std::to_string(bytes.size()) + "|" + hash);
    EXPECT_EQ(text(*d, "SELECT canonical_locator FROM sources WHERE document_id='doc-a'"), custody);
    EXPECT_EQ(text(*d,
                   "SELECT content_hash||'|'||locator_json FROM source_snapshots WHERE "
                   "document_version_id=" +
                       q(v)),
              hash + R"(|{"custodyPath":")" + custody + R"(","pageConvention":"oneBased"})");
    EXPECT_EQ(count(*d,
                    "SELECT COUNT(*) FROM document_jobs WHERE status='pending' AND "
                    "document_version_id=" +
                        q(v)),
              1);
    EXPECT_EQ(count(*d, "SELECT revision FROM domain_revisions WHERE scope_id='m1'"),
              revision_before);
    EXPECT_EQ(count(*d, "SELECT COUNT(*) FROM audit_events"), audits_before);
    const std::string journal = text(*d, "SELECT id FROM document_import_journal");
    EXPECT_EQ(journal.rfind("document-adoption:", 0), 0u) << journal;
    std::string staging_name = journal;
    std::replace(staging_name.begin(), staging_name.end(), ':', '-');
    EXPECT_EQ(text(*d,
                   "SELECT operation||'|'||source_path||'|'||staging_path||'|'||custody_path||"
                   "'|'||source_hash||'|'||size_bytes||'|'||stage FROM "
                   "document_import_journal"),
              "import|" + (ws / "inbox" / "brief.txt").string() + "|.pelmiran/documents/.staging/" +
                  staging_name + ".part|" + custody + "|" + hash + "|" +
                  std::to_string(bytes.size()) + "|finalized");
    EXPECT_EQ(text(*d, "SELECT group_concat(stage) FROM stage_log"), "staged,custody,finalized");
    EXPECT_EQ(staging_entries(ws), 0u);
    EXPECT_EQ(recover(), report(0, 0, 0));
    // Extraction picks it up as any import.
    EXPECT_EQ(run()["ok"]["status"], "completed");
}

TEST_F(Adoption, SkipsWhatItCannotAdoptAndGoesOn) {
    // Oldest first: a mislabeled file, then files outside, missing or linked, then good ones.
    write_file(ws / "inbox" / "fake.txt", std::string("\x89PNG\r\n\x1a\n", 8));
    write_file(dir / "outside.txt", "outside the workspace");
    write_file(ws / "inbox" / "real.txt", "a real text");
    fs::create_symlink(ws / "inbox" / "real.txt", ws / "inbox" / "link.txt");
    const std::string fake = legacy("doc-fake", "inbox/fake.txt", "txt", "2020-01-01 00:00:01");
    const std::string out =
        legacy("doc-out", (dir / "outside.txt").string(), "txt", "2020-01-01 00:00:02");
    const std::string gone = legacy("doc-gone", "inbox/gone.txt", "txt", "2020-01-01 00:00:03");
    const std::string link = legacy("doc-link", "inbox/link.txt", "txt", "2020-01-01 00:00:04");
    const std::string good = legacy("doc-good", "inbox/real.txt", "txt", "2020-01-01 00:00:05");
    // Already in custody with the same bytes: no copy, no 'staged' stage; and a pending job.
    const std::string same = "already in custody";
    write_file(ws / "inbox" / "same.txt", same);
    write_file(ws / custody_relative_path("m1", sha256_hex(same), "txt"), same);
    const std::string held = legacy("doc-held", "inbox/same.txt", "txt", "2020-01-01 00:00:06");
    ASSERT_TRUE(d->exec("INSERT INTO document_jobs(id,kind,document_version_id,status) VALUES("
                        "'job-held','extract'," +
                        q(held) + ",'pending')")
                    .ok());
    // The same bytes as doc-good in a second carried-over document: its own transaction meets
    // the documents' unique path, it is skipped, and its journal row is rolled back.
    write_file(ws / "inbox" / "copy.txt", "a real text");
    const std::string twin = legacy("doc-twin", "inbox/copy.txt", "txt", "2020-01-01 00:00:07");

    EXPECT_EQ(recover(), report(2, 1, 0));
    for (const std::string& v : {fake, out, gone, link, twin}) EXPECT_EQ(finalized(v), "0") << v;
    EXPECT_EQ(finalized(good), "1");
    EXPECT_EQ(finalized(held), "1");
    EXPECT_EQ(read_file(dir / "outside.txt"), "outside the workspace");
    EXPECT_EQ(text(*d,
                   "SELECT group_concat(stage) FROM stage_log WHERE id=(SELECT id FROM "
                   "document_import_journal WHERE document_version_id=" +
                       q(held) + ")"),
              "custody,finalized");
    EXPECT_EQ(count(*d, "SELECT COUNT(*) FROM document_jobs WHERE document_version_id=" + q(held)),
              1);
    EXPECT_EQ(text(*d,
                   "SELECT stage||'|'||error FROM document_import_journal WHERE "
                   "document_version_id=" +
                       q(twin)),
              "rolled_back|recovered incomplete import");
    EXPECT_TRUE(fs::exists(ws / custody_relative_path("m1", sha256_hex("a real text"), "txt")));
}

TEST_F(Adoption, AnAttachedVersionInsideTheWorkspaceIsAdopted) {
    write_file(ws / "inbox" / "note.txt", "attached note");
    const Json attached = app->call(pelmiran::testing::repository_call(
        ws.string(), pelmiran::testing::envelope("c-attach", "matter", "m1", "doc-attached", 0,
                                                 {{"type", "documentAttach"},
                                                  {"id", "doc-attached"},
                                                  {"matter_id", "m1"},
                                                  {"path", (ws / "inbox" / "note.txt").string()},
                                                  {"name", "note.txt"},
                                                  {"size_bytes", 13},
                                                  {"fingerprint", "f1"},
                                                  {"mime_type", "text/plain"},
                                                  {"needs_ocr", false}})));
    ASSERT_TRUE(attached.contains("ok")) << attached;
    EXPECT_EQ(recover(), report(1, 0, 0));
    EXPECT_EQ(text(*d,
                   "SELECT source_hash FROM document_versions WHERE "
                   "document_id='doc-attached'"),
              sha256_hex("attached note"));
}

}  // namespace
}  // namespace pelmiran::document_foundation
