// The extraction job commands through the headless runner on a real encrypted workspace, after
// real imports: what one run writes (spans, full-text rows, generation, audit, review row, job)
// for each format, re-extraction, cancellation and the texts of the three commands.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>
#include <map>

#include "crypto/crypto.h"
#include "document_foundation/document_fixtures.h"
#include "document_foundation/extraction.h"
#include "document_foundation/runner_fixture.h"
#include "support/files.h"

namespace pelmiran::document_foundation {
namespace {

using namespace testing;

class DocumentJobs : public DocumentRunner {
  protected:
    Json job_call(const std::string& command, const std::string& job,
                  const std::string& window = "main") {
        return app->call({{"command", command},
                          {"args", {{"input", {{"workspacePath", ws.string()}, {"jobId", job}}}}},
                          {"window", window}});
    }
    // A finished job's status as answered: {"status", "error"}.
    static std::string outcome(const Json& answer) {
        if (!answer.contains("ok") || !answer["ok"].is_object()) return answer.dump();
        const Json& ok = answer["ok"];
        return ok["status"].get<std::string>() + "|" + std::to_string(ok["progress"].get<int>()) +
               "|" + (ok["error"].is_null() ? "null" : ok["error"].get<std::string>());
    }
    static std::string q(const std::string& text) { return "'" + text + "'"; }
};

std::string span_record(int ordinal, int page, const std::string& paragraph, int start, int end,
                        const std::string& text) {
    return R"({"endOffset":)" + std::to_string(end) + R"(,"ordinal":)" + std::to_string(ordinal) +
           R"(,"page":)" + std::to_string(page) + R"(,"paragraph":)" + paragraph +
           R"(,"startOffset":)" + std::to_string(start) + R"(,"textHash":"sha256:)" +
           sha256_hex(text) + R"("})";
}

TEST_F(DocumentJobs, ATextJobWritesSpansFullTextRowsAndAGeneration) {
    const std::string bytes = "Alpha\n\nBeta\n\n\nGamma\n";
    const Json imported = add("three.txt", bytes);
    const std::string job = imported["jobId"], version = imported["documentVersionId"];
    const std::string hash = imported["sourceHash"];

    EXPECT_EQ(job_call("get_document_job", job), Json({{"ok",
                                                        {{"id", job},
                                                         {"documentVersionId", version},
                                                         {"status", "pending"},
                                                         {"progress", 0},
                                                         {"cancelRequested", false},
                                                         {"error", nullptr}}}}));
    EXPECT_EQ(
        app->call_text(run_line()),
        R"({"ok":{"id":")" + job + R"(","documentVersionId":")" + version +
            R"(","status":"completed","progress":100,"cancelRequested":false,"error":null}})");

    Database d = direct();
    const std::string v = q(version);
    EXPECT_EQ(text(d,
                   "SELECT group_concat(ordinal||','||page||','||paragraph||','||text||','||"
                   "start_offset||','||end_offset||','||source_hash||','||matter_id, ';') FROM "
                   "(SELECT * FROM extraction_spans WHERE document_version_id=" +
                       v + " ORDER BY ordinal)"),
              "0,1,1,Alpha,0,5," + hash + ",m1;1,1,2,Beta,5,9," + hash + ",m1;2,1,3,Gamma,9,14," +
                  hash + ",m1");
    EXPECT_EQ(count(d,
                    "SELECT COUNT(*) FROM extraction_spans_fts f JOIN extraction_spans s "
                    "ON s.id = f.span_id AND s.text = f.text AND s.page = f.page AND "
                    "s.paragraph = f.paragraph AND s.source_hash = f.source_hash AND "
                    "s.document_version_id = f.document_version_id"),
              3);
    EXPECT_EQ(count(d,
                    "SELECT COUNT(*) FROM extraction_spans_fts WHERE extraction_spans_fts "
                    "MATCH 'beta'"),
              1);

    const std::string canonical =
        R"({"documentVersionId":")" + version + R"(","sourceHash":"sha256:)" + hash +
        R"(","spans":[)" + span_record(0, 1, "1", 0, 5, "Alpha") + "," +
        span_record(1, 1, "2", 5, 9, "Beta") + "," + span_record(2, 1, "3", 9, 14, "Gamma") + "]}";
    const std::string digest = "sha256:" + sha256_hex(canonical);
    EXPECT_EQ(text(d, "SELECT extraction_completion_digest FROM document_versions WHERE id=" + v),
              digest);
    const std::string generation =
        text(d, "SELECT extraction_generation_id FROM document_versions WHERE id=" + v);
    EXPECT_TRUE(generation.starts_with("extraction-generation:") && generation.size() == 54)
        << generation;
    EXPECT_EQ(text(d,
                   "SELECT extraction_state||'|'||extraction_quality||'|'||language||'|'||"
                   "page_count||'|'||quality_report_json||'|'||needs_ocr||'|'||"
                   "extraction_version||'|'||extraction_revision FROM document_versions "
                   "WHERE id=" +
                       v),
              R"(complete|good|und|1|{"extractor":"native_utf8","pageAnchors":true,)"
              R"("paragraphAnchors":true}|0|native-v1|1)");
    EXPECT_EQ(text(d,
                   "SELECT matter_id||'|'||actor_type||'|'||entity_type||'|'||entity_id||'|'||"
                   "payload_json||'|'||event_version||'|'||revision||'|'||substr(event_id,1,6) "
                   "FROM audit_events WHERE event_type='document.extractionCompleted'"),
              "m1|system|document-version|" + version + R"(|{"extractionCompletionDigest":")" +
                  digest + R"(","extractionGenerationId":")" + generation +
                  R"(","extractionRevision":1,"extractionVersion":"native-v1"}|1|1|audit:)");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_review_queue"), 0);
    EXPECT_EQ(count(d, "SELECT attempts FROM document_jobs WHERE id=" + q(job)), 1);
    EXPECT_EQ(count(d,
                    "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND "
                    "scope_id='m1'"),
              revision)
        << "extraction never moves the matter's revision";
    EXPECT_EQ(run(), Json({{"ok", nullptr}}));

    // Run again (the job set back to pending) over an open review: the old rows go, the
    // ordinals start again, a new generation one revision higher, and the review is closed.
    const std::int64_t first_span = count(d, "SELECT MIN(id) FROM extraction_spans");
    ASSERT_TRUE(d.exec("UPDATE document_jobs SET status='pending' WHERE id=" + q(job) +
                       "; INSERT INTO document_review_queue(document_version_id, reason) "
                       "VALUES (" +
                       v + ", 'extraction_failed')")
                    .ok());
    EXPECT_EQ(outcome(run()), "completed|100|null");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans WHERE id <= " +
                           std::to_string(first_span + 2)),
              0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans"), 3);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans_fts"), 3);
    EXPECT_EQ(count(d, "SELECT MIN(ordinal) FROM extraction_spans"), 0);
    EXPECT_NE(text(d, "SELECT extraction_generation_id FROM document_versions WHERE id=" + v),
              generation);
    EXPECT_EQ(text(d, "SELECT extraction_completion_digest FROM document_versions WHERE id=" + v),
              digest)
        << "the same bytes give the same digest";
    EXPECT_EQ(count(d, "SELECT extraction_revision FROM document_versions WHERE id=" + v), 2);
    EXPECT_EQ(count(d,
                    "SELECT MAX(revision) FROM audit_events WHERE "
                    "event_type='document.extractionCompleted'"),
              2);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_review_queue"), 0);
}

TEST_F(DocumentJobs, DocxJobsReadParagraphsAndFailIntoTheReviewQueue) {
    const fs::path src = ws / "src";
    fs::create_directories(src);
    write_docx(src / "hello.docx",
               "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> world</w:t>"
               "</w:r></w:p>");
    write_docx(src / "word.docx",
               "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
               "<w:r><w:t>Vakalatnama</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
               "<w:r><w:t xml:space=\"preserve\"> filed</w:t></w:r>"
               "<w:proofErr w:type=\"spellEnd\"/></w:p>");
    write_docx(src / "blank.docx", "<w:p><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p>");
    // Passes the import's check (it only opens the part) and states one byte past the bound.
    write_docx(src / "big.docx", "<w:p><w:r><w:t>Big</w:t></w:r></w:p>");
    {
        std::string bytes = pelmiran::testing::read_file(src / "big.docx");
        const auto stated = static_cast<std::uint32_t>(kDocxMainPartLimitBytes + 1);
        const std::size_t part = bytes.find("word/document.xml");
        const std::size_t local = bytes.rfind("PK\x03\x04", part);
        const std::size_t central =
            bytes.rfind("PK\x01\x02", bytes.find("word/document.xml", part + 1));
        std::memcpy(bytes.data() + local + 22, &stated, 4);
        std::memcpy(bytes.data() + central + 24, &stated, 4);
        pelmiran::testing::write_file(src / "big.docx", bytes);
    }
    const Json hello = add_file(src / "hello.docx");
    const Json word = add_file(src / "word.docx");
    const Json blank = add_file(src / "blank.docx");
    const Json big = add_file(src / "big.docx");

    Database d = direct();
    auto spans = [&](const Json& imported) {
        return text(d,
                    "SELECT COALESCE(group_concat(text, '|'), '') FROM (SELECT text FROM "
                    "extraction_spans WHERE document_version_id=" +
                        q(imported["documentVersionId"]) + " ORDER BY ordinal)");
    };
    auto failed_with = [&](const Json& imported) {
        const std::string v = q(imported["documentVersionId"]);
        EXPECT_EQ(text(d,
                       "SELECT extraction_state||'|'||extraction_quality||'|'||"
                       "COALESCE(page_count,'-')||'|'||COALESCE(language,'-')||'|'||"
                       "COALESCE(extraction_generation_id,'-') FROM document_versions "
                       "WHERE id=" +
                           v),
                  "failed|failed|-|-|-");
        EXPECT_EQ(text(d,
                       "SELECT reason||'|'||status FROM document_review_queue WHERE "
                       "document_version_id=" +
                           v),
                  "extraction_failed|open");
        return text(d,
                    "SELECT json_extract(quality_report_json, '$.error') FROM "
                    "document_versions WHERE id=" +
                        v);
    };

    // Jobs run oldest first; within one second by id, so all four are run before looking.
    std::map<std::string, std::string> ended;
    for (int i = 0; i < 4; ++i) {
        const Json answer = run();
        ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_object()) << answer;
        ended[answer["ok"]["id"]] = outcome(answer);
    }
    EXPECT_EQ(run(), Json({{"ok", nullptr}}));
    EXPECT_EQ(ended[hello["jobId"]], "completed|100|null");
    EXPECT_EQ(ended[word["jobId"]], "completed|100|null");
    EXPECT_EQ(ended[blank["jobId"]], "failed|100|deterministic extraction failed");
    EXPECT_EQ(ended[big["jobId"]], "failed|100|deterministic extraction failed");
    EXPECT_EQ(spans(hello), "Hello world");
    EXPECT_EQ(spans(word), "Vakalatnama filed");
    EXPECT_EQ(failed_with(blank), "DOCX contains no deterministic text");
    EXPECT_EQ(failed_with(big), "DOCX main part exceeds the 268435456-byte extraction limit");
    EXPECT_EQ(text(d, "SELECT quality_report_json FROM document_versions WHERE id=" +
                          q(hello["documentVersionId"])),
              R"({"extractor":"docx_xml","pageAnchors":false,"pageConvention":)"
              R"("logical-document","paragraphAnchors":true})");
    EXPECT_EQ(count(d,
                    "SELECT COUNT(*) FROM audit_events WHERE "
                    "event_type='document.extractionCompleted'"),
              2);

    // The custody object replaced by a package without the main part, run again.
    write_zip(ws / blank["custodyPath"].get<std::string>(), {{"word/other.xml", "<x/>"}});
    ASSERT_TRUE(
        d.exec("UPDATE document_jobs SET status='pending' WHERE id=" + q(blank["jobId"])).ok());
    EXPECT_EQ(outcome(run()), "failed|100|deterministic extraction failed");
    EXPECT_EQ(failed_with(blank), "missing word/document.xml");
}

TEST_F(DocumentJobs, PdfAndImageJobs) {
    const fs::path src = ws / "src";
    fs::create_directories(src);
    write_pdf(src / "petition.pdf",
              {"First page of the petition", "", "Third page holds the prayer"});
    // A page without a text layer and nothing on it to recognise.
    write_pdf(src / "scan.pdf", {" "});
    const Json petition = add_file(src / "petition.pdf");
    const Json scan = add_file(src / "scan.pdf");
    const Json damaged = add("damaged.pdf", "%PDF-1.7\n1 0 obj <<>> not a document\n");
    const Json image = add("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not decoded");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outcome(run()), "completed|100|null");
    EXPECT_EQ(run(), Json({{"ok", nullptr}}));

    Database d = direct();
    const std::string p = q(petition["documentVersionId"]);
    EXPECT_EQ(text(d,
                   "SELECT group_concat(ordinal||','||page||','||COALESCE(paragraph,'NULL')||','"
                   "||text||','||start_offset||','||end_offset, ';') FROM (SELECT * FROM "
                   "extraction_spans WHERE document_version_id=" +
                       p + " ORDER BY ordinal)"),
              "0,1,NULL,First page of the petition,0,26;"
              "1,3,NULL,Third page holds the prayer,26,53");
    EXPECT_EQ(text(d,
                   "SELECT extraction_state||'|'||page_count||'|'||extraction_revision FROM "
                   "document_versions WHERE id=" +
                       p),
              "complete|3|1");

    auto review = [&](const Json& imported) {
        const std::string v = q(imported["documentVersionId"]);
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans WHERE document_version_id=" + v),
                  0);
        EXPECT_EQ(text(d,
                       "SELECT extraction_state||'|'||extraction_quality||'|'||needs_ocr||'|'"
                       "||COALESCE(page_count,'-')||'|'||COALESCE(extraction_generation_id,"
                       "'-')||'|'||extraction_revision FROM document_versions WHERE id=" +
                           v),
                  "needs_ocr|unavailable|1|-|-|0");
        EXPECT_EQ(count(d, "SELECT needs_ocr FROM documents WHERE current_version_id=" + v), 1);
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM audit_events WHERE entity_id=" + v +
                               " AND event_type='document.extractionCompleted'"),
                  0);
        return text(d,
                    "SELECT reason||'|'||status FROM document_review_queue WHERE "
                    "document_version_id=" +
                        v);
    };
    EXPECT_EQ(review(scan), "scanned_or_image_pdf|open");
    EXPECT_EQ(review(damaged), "pdf_extraction_failed|open");
    EXPECT_EQ(review(image), "image_document|open");
    const std::string report =
        text(d, "SELECT quality_report_json FROM document_versions WHERE id=" +
                    q(damaged["documentVersionId"]));
    EXPECT_TRUE(report.starts_with(R"({"error":"PDF error: )")) << report;
    EXPECT_TRUE(report.ends_with(R"(","extractor":"pdf_extract","ocrProvider":"unavailable"})"))
        << report;

    // A resolved review opens again when the next extraction still needs one; created_at stays.
    const std::string s = q(scan["documentVersionId"]);
    ASSERT_TRUE(d.exec("UPDATE document_review_queue SET status='resolved', "
                       "resolved_at='2024-05-01 10:00:00', created_at='2024-04-01 09:00:00' "
                       "WHERE document_version_id=" +
                       s +
                       "; UPDATE document_jobs SET status='pending' WHERE id=" + q(scan["jobId"]))
                    .ok());
    EXPECT_EQ(outcome(run()), "completed|100|null");
    EXPECT_EQ(text(d,
                   "SELECT reason||'|'||status||'|'||COALESCE(resolved_at,'-')||'|'||created_at "
                   "FROM document_review_queue WHERE document_version_id=" +
                       s),
              "scanned_or_image_pdf|open|-|2024-04-01 09:00:00");
}

TEST_F(DocumentJobs, CancellationAndTheCommandsTexts) {
    const Json first = add("first.txt", "Cancelled before it ran.\n");
    EXPECT_EQ(job_call("cancel_document_job", first["jobId"]), Json({{"ok", nullptr}}));
    const Json cancelled = run();
    EXPECT_EQ(cancelled["ok"]["status"], "cancelled");
    EXPECT_EQ(cancelled["ok"]["progress"], 100);
    EXPECT_EQ(cancelled["ok"]["cancelRequested"], true);
    Database d = direct();
    const std::string v1 = q(first["documentVersionId"]);
    EXPECT_EQ(text(d,
                   "SELECT extraction_state||'|'||extraction_quality FROM document_versions "
                   "WHERE id=" +
                       v1),
              "cancelled|unavailable");
    EXPECT_EQ(count(d, "SELECT attempts FROM document_jobs WHERE id=" + q(first["jobId"])), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans"), 0);

    const Json not_found = failure("Cancellable document job was not found");
    EXPECT_EQ(job_call("cancel_document_job", first["jobId"]), not_found);
    EXPECT_EQ(job_call("cancel_document_job", "document-job:unknown"), not_found);
    EXPECT_EQ(job_call("get_document_job", "document-job:unknown"),
              failure("Query returned no rows"));

    // A tombstoned version's job ends cancelled without extracting anything.
    const Json second = add("second.txt", "Tombstoned before its extraction.\n");
    ASSERT_TRUE(d.exec("UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id=" +
                       q(second["documentVersionId"]))
                    .ok());
    EXPECT_EQ(outcome(run()), "cancelled|100|null");
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans"), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans_fts"), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM document_review_queue"), 0);

    const Json third = add("third.txt", "Completed, then cancelled.\n");
    EXPECT_EQ(outcome(run()), "completed|100|null");
    EXPECT_EQ(job_call("cancel_document_job", third["jobId"]), not_found);
    EXPECT_EQ(job_call("get_document_job", third["jobId"])["ok"]["status"], "completed");

    // A write inside the transaction fails: the database's text is the answer, nothing of the
    // transaction stays, and the job waits 'running' for recovery (the next call finds none).
    ASSERT_TRUE(d.exec("CREATE TRIGGER refuse_extraction_audit BEFORE INSERT ON audit_events "
                       "WHEN NEW.event_type='document.extractionCompleted' "
                       "BEGIN SELECT RAISE(ABORT, 'audit refused'); END")
                    .ok());
    const Json fourth = add("fourth.txt", "Its audit row is refused.\n");
    EXPECT_EQ(run(), failure("audit refused"));
    const std::string v4 = q(fourth["documentVersionId"]);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans WHERE document_version_id=" + v4), 0);
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM extraction_spans_fts WHERE document_version_id=" + v4),
              0);
    EXPECT_EQ(text(d,
                   "SELECT j.status||'|'||j.progress||'|'||v.extraction_state||'|'||"
                   "COALESCE(v.extraction_generation_id,'-') FROM document_jobs j JOIN "
                   "document_versions v ON v.id=j.document_version_id WHERE v.id=" +
                       v4),
              "running|10|running|-");
    EXPECT_EQ(run(), Json({{"ok", nullptr}}));
    ASSERT_TRUE(d.exec("DROP TRIGGER refuse_extraction_audit").ok());

    // Another window has not approved the folder: every command fails before the database.
    const Json other = app->call(run_line("second"));
    EXPECT_EQ(other["error"]["code"], "NATIVE_COMMAND_FAILED") << other;
    EXPECT_TRUE(job_call("get_document_job", third["jobId"], "second").contains("error"));
    EXPECT_TRUE(job_call("cancel_document_job", third["jobId"], "second").contains("error"));
    const Json bad = app->call(
        {{"command", "get_document_job"}, {"args", {{"input", {{"workspacePath", ws.string()}}}}}});
    EXPECT_TRUE(bad.contains("error")) << bad;
}

}  // namespace
}  // namespace pelmiran::document_foundation
