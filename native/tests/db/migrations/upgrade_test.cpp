// Upgrades from databases left at every earlier version, with the rows each version carries
// over or backfills.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "db/migrations/routines.h"
#include "db/migrations/schema_support.h"

namespace pelmiran {
namespace {

using testing::WorkspaceDb;

std::string golden_schema() {
    std::ifstream in(std::string(PELMIRAN_TEST_FIXTURES) + "/schema/workspace-v29.txt",
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Rows = std::vector<std::string>;

class UpgradeFromVersion : public ::testing::TestWithParam<int> {};

TEST_P(UpgradeFromVersion, EndsAtTheFinalSchema) {
    WorkspaceDb w;
    const int from = GetParam();
    // Versions 1 to 3 have no settings table yet, so an older build stopped there would not
    // have converged the identity row; only later stops are real earlier states.
    ASSERT_TRUE(w.migrate_to(static_cast<std::size_t>(from)).ok());
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM schema_migrations"), from);
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(migration_list().size()));
}

INSTANTIATE_TEST_SUITE_P(EarlierVersions, UpgradeFromVersion,
                         ::testing::Range(4, static_cast<int>(migration_list().size())));

TEST(SchemaUpgrade, V13ClearsAnEarlierGenerationAndKeepsItsRows) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(12).ok());
    w.exec(R"(
        ALTER TABLE matters ADD COLUMN cloud_matter_id TEXT;
        ALTER TABLE matters ADD COLUMN chamber_id TEXT;
        ALTER TABLE matters ADD COLUMN sync_access TEXT;
        ALTER TABLE graph_nodes ADD COLUMN matter_id TEXT;
        ALTER TABLE graph_nodes ADD COLUMN is_staging INTEGER;
        ALTER TABLE graph_edges ADD COLUMN matter_id TEXT;
        ALTER TABLE graph_edges ADD COLUMN is_staging INTEGER;
        ALTER TABLE chronology ADD COLUMN is_user_authored INTEGER;
        ALTER TABLE chronology ADD COLUMN provenance_proposal_id TEXT;
        ALTER TABLE parties ADD COLUMN is_user_authored INTEGER;
        ALTER TABLE evidence ADD COLUMN provenance_proposal_id TEXT;
        ALTER TABLE tasks ADD COLUMN is_user_authored INTEGER;
        ALTER TABLE tasks ADD COLUMN provenance_proposal_id TEXT;
        CREATE TABLE sync_outbox (id TEXT PRIMARY KEY, body TEXT);
        INSERT INTO sync_outbox VALUES ('s1', 'pending upload');
        CREATE TABLE document_versions (id TEXT PRIMARY KEY, chunk_count INTEGER);
        CREATE TABLE prompt_bookmarks (id TEXT);
        DROP TABLE citations;
        CREATE TABLE citations (id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, document_id TEXT,
            section TEXT NOT NULL, act TEXT NOT NULL, status TEXT, equivalent TEXT, change_note TEXT, created_at TEXT);
        DROP TABLE deadlines;
        CREATE TABLE deadlines (id TEXT PRIMARY KEY, matter_id TEXT NOT NULL, label TEXT NOT NULL,
            deadline_date TEXT NOT NULL, type TEXT NOT NULL, notified INTEGER DEFAULT 0);
        INSERT INTO matters (id, name, cloud_matter_id, chamber_id) VALUES ('m1', 'State v. Rao', 'cloud-1', 'ch-9');
        INSERT INTO tasks (id, matter_id, phase, title, is_user_authored) VALUES ('t1', 'm1', 'Trial', 'Brief', 1);
        INSERT INTO citations (id, matter_id, section, act, status, equivalent, created_at) VALUES
            ('c1', 'm1', '302', 'IPC', 'superseded', '103 BNS', '2023-01-01'),
            ('c2', 'm1', '420', 'IPC', NULL, NULL, '2023-01-02'),
            ('c3', 'm1', '65B', 'IEA', 'verified', '63 BSA', '2023-01-03');
        INSERT INTO deadlines (id, matter_id, label, deadline_date, type, notified) VALUES
            ('d1', 'm1', 'Appeal window', '2024-03-01', 'appeal', 1),
            ('d2', 'm1', 'Hearing', '2024-04-01', 'hearing', 0);
        INSERT INTO app_settings (key, value) VALUES ('sync.lastRun', '1'), ('ai.model', 'x'),
            ('copilot.enabled', 'true'), ('allowCloudUpload', 'true'), ('personalApiKey', 'sk-1'),
            ('AI.x', '1'), ('Sync.y', '1'), ('tokenBalance', '9'), ('theme', 'dark');
        UPDATE app_settings SET value = 'someone-else' WHERE key = '__pelmiran_workspace_uuid';
    )");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();

    for (const char* gone : {"matters.cloud_matter_id", "matters.chamber_id", "matters.sync_access",
                             "graph_nodes.matter_id", "graph_edges.is_staging",
                             "chronology.is_user_authored", "parties.is_user_authored",
                             "evidence.provenance_proposal_id", "tasks.provenance_proposal_id"}) {
        std::string s(gone);
        auto dot = s.find('.');
        EXPECT_EQ(w.number("SELECT COUNT(*) FROM pragma_table_info('" + s.substr(0, dot) +
                           "') WHERE name = '" + s.substr(dot + 1) + "'"),
                  0)
            << gone;
    }
    EXPECT_EQ(w.rows("SELECT id, name FROM matters"), Rows{"m1|State v. Rao"});
    EXPECT_EQ(w.rows("SELECT id, title FROM tasks"), Rows{"t1|Brief"});
    EXPECT_EQ(
        w.number(
            "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('sync_outbox', 'prompt_bookmarks')"),
        0);
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM pragma_table_info('document_versions') WHERE name = "
                       "'chunk_count'"),
              0);

    EXPECT_EQ(
        w.rows("SELECT id, status, equivalent, source_reference, created_at FROM citations ORDER "
               "BY id"),
        (Rows{"c1|unverified|103 BNS|<null>|2023-01-01", "c2|unverified|<null>|<null>|2023-01-02",
              "c3|verified|63 BSA|<null>|2023-01-03"}));
    EXPECT_EQ(w.rows("SELECT id, label, type, notified FROM deadlines ORDER BY id"),
              (Rows{"d1|Appeal window|other|1", "d2|Hearing|hearing|0"}));
    EXPECT_EQ(
        w.rows("SELECT key, value FROM app_settings ORDER BY key"),
        (Rows{"__pelmiran_workspace_uuid|" + std::string(testing::kWorkspaceUuid), "theme|dark"}));

    // What is left has the final shape; only the layout of the stored definitions of tables
    // that an earlier generation changed may differ.
    EXPECT_EQ(testing::describe_schema(w.db(), false), [] {
        WorkspaceDb fresh;
        EXPECT_TRUE(fresh.migrate().ok());
        return testing::describe_schema(fresh.db(), false);
    }());
}

TEST(SchemaUpgrade, V13LeftoverForeignKeyViolationRollsBackTheOpening) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(12).ok());
    w.exec(
        "CREATE TABLE sync_outbox (id TEXT);"
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO evidence (id, matter_id, description) VALUES ('e1', 'gone', 'orphan exhibit'),"
        " ('e2', 'gone', 'another');"
        "PRAGMA foreign_keys = ON;");
    auto r = w.migrate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Migration v13 found 2 foreign-key violation(s)");
    EXPECT_EQ(w.number("SELECT MAX(version) FROM schema_migrations"), 12);
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sync_outbox'"), 1);
}

TEST(SchemaUpgrade, V14CarriesDocumentsAndDraftHistoryOver) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(13).ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'Iyer v. Union of India'), ('m2', 'No drafts');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint, needs_ocr, ingested_at) VALUES
            ('d1', 'm1', '/w/petition.PDF', 'petition.PDF', 'PDF', 120, 'fp1', 1, '2023-05-01 10:00:00'),
            ('d2', 'm1', '/w/note.rtf', 'note.rtf', 'rtf', 7, 'fp2', 0, NULL),
            ('d3', 'm2', '/w/reply.docx', 'reply.docx', 'docx', 9, 'fp3', 0, '2023-06-01 09:00:00');
        INSERT INTO draft_versions (id, matter_id, title, content, word_count, version_number, saved_at) VALUES
            ('r-a', 'm1', 'Second A', 'a', 1, 2, '2024-01-02 00:00:00'),
            ('r-b', 'm1', 'Second B', 'b', 1, 2, '2024-01-01 00:00:00'),
            ('r-c', 'm1', 'Final', 'Hé', -4, 5, '2024-01-03 00:00:00');
        INSERT INTO evidence (id, matter_id, description, admissibility_status) VALUES
            ('e1', 'm1', 'Seizure memo', NULL), ('e2', 'm1', 'FIR', 'proved');
        INSERT INTO citations (id, matter_id, section, act, status) VALUES ('c1', 'm1', '103', 'BNS', NULL);
    )");
    const std::string before = w.text("SELECT datetime('now', 'utc')");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();

    EXPECT_EQ(w.rows("SELECT scope_type, scope_id, revision FROM domain_revisions ORDER BY "
                     "scope_type, scope_id"),
              (Rows{"matter|m1|0", "matter|m2|0",
                    "workspace|" + std::string(testing::kWorkspaceUuid) + "|0"}));
    EXPECT_EQ(
        w.rows("SELECT id, kind, current_version_id, created_at = COALESCE(ingested_at, "
               "created_at) FROM "
               "documents ORDER BY id"),
        (Rows{"d1|source|legacy-document-version:d1|1", "d2|source|legacy-document-version:d2|1",
              "d3|source|legacy-document-version:d3|1"}));
    EXPECT_EQ(w.rows("SELECT id, document_id, version_number, path, size_bytes, fingerprint, "
                     "mime_type, needs_ocr "
                     "FROM document_versions ORDER BY id"),
              (Rows{"legacy-document-version:d1|d1|1|/w/petition.PDF|120|fp1|application/pdf|1",
                    "legacy-document-version:d2|d2|1|/w/note.rtf|7|fp2|application/octet-stream|0",
                    "legacy-document-version:d3|d3|1|/w/reply.docx|9|fp3|"
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.document|0"}));
    EXPECT_EQ(w.text("SELECT created_at FROM document_versions WHERE document_id = 'd1'"),
              "2023-05-01 10:00:00");
    EXPECT_GE(w.text("SELECT created_at FROM document_versions WHERE document_id = 'd2'"), before);
    EXPECT_GE(w.text("SELECT created_at FROM documents WHERE id = 'd2'"), before);
    EXPECT_EQ(
        w.rows("SELECT id, matter_id, kind, document_id, title, canonical_locator, publisher FROM "
               "sources "
               "WHERE document_id = 'd1'"),
        Rows{"legacy-document-source:d1|m1|matter-document|d1|petition.PDF|/w/petition.PDF|"});
    EXPECT_EQ(w.rows("SELECT id, source_id, document_version_id, locator_json, content_hash, "
                     "captured_at FROM "
                     "source_snapshots WHERE id LIKE '%:d1'"),
              Rows{"legacy-document-snapshot:d1|legacy-document-source:d1|legacy-document-version:"
                   "d1|{}|fp1|"
                   "2023-05-01 10:00:00"});

    EXPECT_EQ(w.rows("SELECT id, matter_id, kind, title, current_version_id, created_at, "
                     "updated_at FROM artefacts"),
              Rows{"legacy-draft-artefact:m1|m1|legal-draft|Final|legacy-draft-version:r-c|2024-01-"
                   "01 00:00:00|"
                   "2024-01-03 00:00:00"});
    EXPECT_EQ(w.rows("SELECT id, version_number, title, content_format, word_count, content_hash, "
                     "metadata_json, "
                     "created_by, created_at FROM artefact_versions ORDER BY version_number"),
              (Rows{"legacy-draft-version:r-b|1|Second "
                    "B|text|1|legacy-draft:62|{}|<null>|2024-01-01 00:00:00",
                    "legacy-draft-version:r-a|2|Second "
                    "A|text|1|legacy-draft:61|{}|<null>|2024-01-02 00:00:00",
                    "legacy-draft-version:r-c|3|Final|text|0|legacy-draft:48c3a9|{}|<null>|2024-01-"
                    "03 00:00:00"}));

    EXPECT_EQ(w.rows("SELECT id, admissibility_status FROM evidence ORDER BY id"),
              (Rows{"e1|unmarked", "e2|proved"}));
    EXPECT_EQ(w.rows("SELECT id, status FROM citations"), Rows{"c1|<null>"});
    EXPECT_EQ(w.rows("SELECT draft_versions.id FROM draft_versions ORDER BY id").size(), 3u)
        << "the history stays for the carried-over rows to point back to";
}

// Earlier generations allowed an unknown OCR flag and a negative size; such a document must
// still get its version row, or its dangling current version would stop every opening.
TEST(SchemaUpgrade, V14CarriesDocumentsWithUnknownOcrFlagOrNegativeSize) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(13).ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint, needs_ocr, ingested_at) VALUES
            ('d1', 'm1', '/w/scan.pdf', 'scan.pdf', 'pdf', 10, 'fp1', NULL, NULL),
            ('d2', 'm1', '/w/odd.txt', 'odd.txt', 'txt', -5, 'fp2', 1, NULL);
    )");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(w.rows("SELECT id, size_bytes, needs_ocr FROM document_versions ORDER BY id"),
              (Rows{"legacy-document-version:d1|10|0", "legacy-document-version:d2|0|1"}));
}

TEST(SchemaUpgrade, V15GivesCarriedVersionsTheirCustodyIdentity) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(14).ok());
    w.exec(
        "INSERT INTO matters (id, name) VALUES ('m1', 'x');"
        "INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) "
        "VALUES ('d1', 'm1', '/w/a.txt', 'a.txt', 'txt', 3, 'fp');"
        "INSERT INTO document_versions (id, document_id, version_number, path, name, extension, "
        "size_bytes, "
        "fingerprint, mime_type) VALUES ('v1', 'd1', 1, '/w/a.txt', 'a.txt', 'txt', 3, 'fp', "
        "'text/plain');");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(w.rows("SELECT source_hash, custody_path, lifecycle_state, extraction_state, "
                     "extraction_quality, "
                     "quality_report_json, finalized_at FROM document_versions"),
              Rows{"fp|/w/a.txt|active|pending|pending|{}|<null>"});
    EXPECT_EQ(w.rows("SELECT lifecycle_state, tombstoned_at FROM documents"),
              Rows{"active|<null>"});
    EXPECT_EQ(w.rows("SELECT id, enabled, interval_hours FROM backup_schedule"), Rows{"1|0|24"});
}

TEST(SchemaUpgrade, V17PinsFinishedExtractionsAndKeepsArtefacts) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(16).ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) VALUES
            ('d1', 'm1', '/w/1.pdf', '1.pdf', 'pdf', 1, 'f1'), ('d2', 'm1', '/w/2.pdf', '2.pdf', 'pdf', 1, 'f2'),
            ('d3', 'm1', '/w/3.pdf', '3.pdf', 'pdf', 1, 'f3');
        INSERT INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes,
            fingerprint, mime_type, source_hash, extraction_state) VALUES
            ('dv-1', 'd1', 1, '/w/1.pdf', '1.pdf', 'pdf', 1, 'f1', 'application/pdf', 'ab12', 'complete'),
            ('dv-2', 'd2', 1, '/w/2.pdf', '2.pdf', 'pdf', 1, 'f2', 'application/pdf', 'sha256:ab12', 'limited'),
            ('dv-3', 'd3', 1, '/w/3.pdf', '3.pdf', 'pdf', 1, 'f3', 'application/pdf', 'cd34', 'pending'),
            ('dv-4', 'd3', 2, '/w/3b.pdf', '3.pdf', 'pdf', 1, 'f3', 'application/pdf', 'ef56', 'failed');
        INSERT INTO extraction_spans (matter_id, document_id, document_version_id, ordinal, page, paragraph,
            source_hash, text, start_offset, end_offset) VALUES
            ('m1', 'd1', 'dv-1', 1, 2, NULL, 'ab12', 'वकील', 5, 9),
            ('m1', 'd1', 'dv-1', 0, 1, 2, 'ab12', 'Hello', 0, 5),
            ('m1', 'd3', 'dv-3', 0, 1, 1, 'cd34', 'pending text', 0, 12);
        INSERT INTO audit_events (event_id, matter_id, actor_type, event_type, entity_type, payload_json)
            VALUES ('audit:extraction-backfill:dv-2', 'm1', 'user', 'earlier', 'document-version', '{"kept":true}');

        INSERT INTO artefacts (id, matter_id, kind, title, created_at, updated_at)
            VALUES ('a1', 'm1', 'legal-draft', 'Bail application', '2024-02-01', '2024-02-02');
        INSERT INTO artefact_versions (id, artefact_id, version_number, title, content, content_format, word_count,
            content_hash, created_by, created_at) VALUES
            ('av1', 'a1', 1, 'Bail application', '<p>v1</p>', 'html', 1, 'h1', 'lawyer', '2024-02-01'),
            ('av2', 'a1', 2, 'Bail application', '<p>v2</p>', 'html', 1, 'h2', 'lawyer', '2024-02-02');
        UPDATE artefacts SET current_version_id = 'av2';
        INSERT INTO reviews (id, artefact_version_id, status, submitted_at) VALUES ('rv1', 'av2', 'pending', '2024-02-03');
        INSERT INTO reviews (id, artefact_version_id, status, submitted_at, decided_at, decision_of_review_id)
            VALUES ('rv2', 'av2', 'approved', '2024-02-04', '2024-02-04', 'rv1');
        INSERT INTO approvals (id, review_id, artefact_version_id, approved_by, decision, decided_at)
            VALUES ('ap1', 'rv2', 'av2', 'lawyer', 'approved', '2024-02-04');
        CREATE TABLE matter_intelligence_bundles (
            bundle_digest TEXT PRIMARY KEY, matter_id TEXT NOT NULL, artefact_id TEXT NOT NULL,
            artefact_version_id TEXT NOT NULL UNIQUE, review_id TEXT NOT NULL UNIQUE,
            created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
            FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE RESTRICT,
            FOREIGN KEY(artefact_id) REFERENCES artefacts(id) ON DELETE RESTRICT,
            FOREIGN KEY(artefact_version_id) REFERENCES artefact_versions(id) ON DELETE RESTRICT,
            FOREIGN KEY(review_id) REFERENCES reviews(id) ON DELETE RESTRICT);
        INSERT INTO matter_intelligence_bundles VALUES ('sha256:bundle', 'm1', 'a1', 'av1', 'rv1', '2024-02-05');
    )");
    const char* kKept[] = {
        "SELECT * FROM artefacts ORDER BY id", "SELECT * FROM artefact_versions ORDER BY id",
        "SELECT * FROM reviews ORDER BY id", "SELECT * FROM approvals ORDER BY id",
        "SELECT * FROM matter_intelligence_bundles ORDER BY bundle_digest"};
    std::vector<Rows> before;
    for (const char* q : kKept) before.push_back(w.rows(q));

    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();

    // The completion record, written out canonically by hand: members in byte order, the
    // source hash always prefixed, spans by ordinal, a NULL paragraph as null.
    const std::string dv1_record =
        R"({"documentVersionId":"dv-1","sourceHash":"sha256:ab12","spans":[)"
        R"({"endOffset":5,"ordinal":0,"page":1,"paragraph":2,"startOffset":0,"textHash":"sha256:)" +
        sha256_hex("Hello") +
        R"("},{"endOffset":9,"ordinal":1,"page":2,"paragraph":null,"startOffset":5,"textHash":"sha256:)" +
        sha256_hex("वकील") + R"("}]})";
    const std::string dv2_record =
        R"({"documentVersionId":"dv-2","sourceHash":"sha256:ab12","spans":[]})";
    const std::string dv1_digest = "sha256:" + sha256_hex(dv1_record);
    const std::string dv2_digest = "sha256:" + sha256_hex(dv2_record);

    EXPECT_EQ(w.rows("SELECT id, extraction_generation_id, extraction_version, "
                     "extraction_completion_digest, "
                     "extraction_revision FROM document_versions ORDER BY id"),
              (Rows{"dv-1|extraction-generation:" + dv1_digest.substr(7) + "|native-v1|" +
                        dv1_digest + "|1",
                    "dv-2|extraction-generation:" + dv2_digest.substr(7) + "|native-v1|" +
                        dv2_digest + "|1",
                    "dv-3|<null>|<null>|<null>|0", "dv-4|<null>|<null>|<null>|0"}));
    EXPECT_EQ(
        w.text("SELECT length(extraction_generation_id) FROM document_versions WHERE id = 'dv-1'"),
        "86");
    EXPECT_EQ(
        w.rows(
            "SELECT event_id, matter_id, actor_type, actor_id, event_type, entity_type, entity_id, "
            "payload_json, event_version, revision, command_id, command_hash FROM audit_events "
            "ORDER BY id"),
        (Rows{"audit:extraction-backfill:dv-2|m1|user|<null>|earlier|document-version|<null>|{"
              "\"kept\":true}|1|"
              "<null>|<null>|<null>",
              "audit:extraction-backfill:dv-1|m1|system|<null>|document.extractionBackfilled|"
              "document-version|"
              "dv-1|{\"extractionGenerationId\":\"extraction-generation:" +
                  dv1_digest.substr(7) +
                  "\",\"extractionVersion\":\"native-v1\",\"extractionCompletionDigest\":\"" +
                  dv1_digest + "\",\"extractionRevision\":1}|1|<null>|<null>|<null>"}));

    for (std::size_t i = 0; i < std::size(kKept); ++i)
        EXPECT_EQ(w.rows(kKept[i]), before[i]) << kKept[i];
    w.exec(
        "INSERT INTO artefacts (id, matter_id, kind, title) VALUES ('a2', 'm1', "
        "'matter-intelligence', 'Bundle')");

    // A version that already carries its generation is not selected again.
    w.exec("DELETE FROM schema_migrations WHERE version >= 17");
    ASSERT_TRUE(w.migrate().ok());
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM audit_events"), 2);
}

TEST(SchemaUpgrade, V18RebuildsAnOlderRunOutboxKeepingItsRows) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(17).ok());
    // An older run outbox: without the receipt column and with acknowledgement_hash added last.
    w.exec(R"(
        ALTER TABLE run_outbox DROP COLUMN negotiation_receipt_json;
        ALTER TABLE run_outbox DROP COLUMN acknowledgement_hash;
        ALTER TABLE run_outbox ADD COLUMN acknowledgement_hash TEXT;
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO run_outbox (desktop_request_id, matter_id, task_hash, context_hash, payload_hash,
            input_revisions_json, task_json, context_json, payload_json, state, revision, cloud_run_id,
            acknowledgement_hash, created_at, updated_at)
            VALUES ('r1', 'm1', 't', 'c', 'p', '{}', '{"task":1}', '{}', '{}', 'awaiting_approval', 3, 'cloud-7',
                    'sha256:ack', '2024-03-01 10:00:00', '2024-03-01 11:00:00');
        INSERT INTO run_outbox_events (desktop_request_id, sequence, event_id, outbox_revision, event_type,
            correlation_id, causation_id, idempotency_key, command_hash, classification, payload_json,
            previous_hash, event_hash, created_at)
            VALUES ('r1', 1, 'ev1', 0, 'created', 'co', 'ca', 'k1', 'h', 'metadata', '{}', NULL, 'e1',
                    '2024-03-01 10:00:00');
    )");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(
        w.rows("SELECT desktop_request_id, state, revision, cloud_run_id, acknowledgement_hash, "
               "negotiation_receipt_json, task_json, created_at, updated_at FROM run_outbox"),
        Rows{"r1|awaiting_approval|3|cloud-7|sha256:ack|<null>|{\"task\":1}|2024-03-01 10:00:00|"
             "2024-03-01 11:00:00"});
    EXPECT_EQ(w.rows("SELECT * FROM run_outbox_events"),
              Rows{"r1|1|ev1|0|created|co|ca|k1|h|metadata|{}|<null>|e1|2024-03-01 10:00:00"});
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(migration_list().size()));
}

TEST(SchemaUpgrade, V22KeepsEveryInvoiceAndAdmitsTheVoidStatus) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(18).ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO invoices (id, matter_id, invoice_number, issue_date, due_date, tax_rate, discount,
            total_billed, status, created_at)
            VALUES ('i1', 'm1', 'INV-1797469945885', '2026-12-01', '2026-12-31', 18, 0, 43070, 'Sent',
                    '2026-12-01 10:00:00');
    )");
    ASSERT_TRUE(w.migrate().ok());
    EXPECT_EQ(w.rows("SELECT * FROM invoices"),
              Rows{"i1|m1|INV-1797469945885|2026-12-01|2026-12-31|18.0|0.0|43070.0|Sent|"
                   "2026-12-01 10:00:00"});
    w.exec("UPDATE invoices SET status = 'Void'");
    EXPECT_EQ(w.rows("SELECT status FROM invoices"), Rows{"Void"});
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM invoice_serials"), 0);
    // Deleting the matter still takes its invoices with it.
    w.exec("DELETE FROM matters");
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM invoices"), 0);
}

// The span index is rebuilt with marks as word characters from the stored spans, leaving out
// the tombstoned versions whose index rows were already gone; one transaction with the rest.
TEST(SchemaUpgrade, V23RebuildsTheSpanIndexWithWholeIndicWords) {
    WorkspaceDb w;
    // Up to and including version 22.
    ASSERT_TRUE(w.migrate_through(22).ok());
    ASSERT_EQ(w.number("SELECT MAX(version) FROM schema_migrations"), 22);
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) VALUES
            ('d1', 'm1', '/w/1.txt', '1.txt', 'txt', 1, 'f1'), ('d2', 'm1', '/w/2.txt', '2.txt', 'txt', 1, 'f2');
        INSERT INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes,
            fingerprint, mime_type, source_hash, lifecycle_state) VALUES
            ('dv-1', 'd1', 1, '/w/1.txt', '1.txt', 'txt', 1, 'f1', 'text/plain', 'ab12', 'active'),
            ('dv-2', 'd2', 1, '/w/2.txt', '2.txt', 'txt', 1, 'f2', 'text/plain', 'cd34', 'tombstoned');
        INSERT INTO extraction_spans (matter_id, document_id, document_version_id, ordinal, page, paragraph,
            source_hash, text, start_offset, end_offset) VALUES
            ('m1', 'd1', 'dv-1', 0, 1, 1, 'ab12', 'याचिकाकर्ता ने न्यायालय में आवेदन दिया', 0, 10),
            ('m1', 'd2', 'dv-2', 0, 1, 1, 'cd34', 'न्यायालय tombstoned', 0, 10);
        INSERT INTO extraction_spans_fts (text, matter_id, document_id, document_version_id, page, paragraph,
            source_hash, span_id) SELECT text, matter_id, document_id, document_version_id, page, paragraph,
            source_hash, id FROM extraction_spans WHERE document_version_id = 'dv-1';
    )");
    // Under the old tokenizer the vowel signs split words: "क" alone matches.
    EXPECT_EQ(
        w.number(
            "SELECT COUNT(*) FROM extraction_spans_fts WHERE extraction_spans_fts MATCH '\"क\"'"),
        1);

    // A later version failing in the same run leaves the old index as it was.
    std::vector<Migration> failing(migration_list().begin(), migration_list().end());
    Migration broken;
    broken.version = 99;
    broken.statements = {"SELECT no_such_function()"};
    failing.push_back(broken);
    EXPECT_FALSE(run_workspace_migrations(w.db(), testing::kWorkspaceUuid, failing).ok());
    EXPECT_EQ(
        w.number(
            "SELECT COUNT(*) FROM extraction_spans_fts WHERE extraction_spans_fts MATCH '\"क\"'"),
        1);
    EXPECT_EQ(w.number("SELECT MAX(version) FROM schema_migrations"), 22);

    auto r = w.migrate_through(23);
    ASSERT_TRUE(r.ok()) << r.error();
    auto matches = [&](const std::string& word) {
        return w.rows(
            "SELECT document_version_id || ' ' || snippet(extraction_spans_fts,0,'[',']','...',24) "
            "FROM extraction_spans_fts WHERE extraction_spans_fts MATCH '\"" +
            word + "\"'");
    };
    EXPECT_EQ(matches("क"), Rows{});
    EXPECT_EQ(matches("कर"), Rows{});
    EXPECT_EQ(matches("न्यायालय"), Rows{"dv-1 याचिकाकर्ता ने [न्यायालय] में आवेदन दिया"});
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM extraction_spans_fts"), 1);
    EXPECT_EQ(w.number("SELECT MAX(version) FROM schema_migrations"), 23);

    // Run again over its own result (a start that stopped after the rebuild), the routine leaves
    // the same index and columns.
    auto again = migrations::migrate_v23(w.db());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(matches("कर"), Rows{});
    EXPECT_EQ(matches("न्यायालय"), Rows{"dv-1 याचिकाकर्ता ने [न्यायालय] में आवेदन दिया"});
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM extraction_spans_fts"), 1);
    ASSERT_TRUE(w.migrate().ok());
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
}

// Version 27 refills the span index from the stored spans with each span's id as its row and
// its matter as a word of its own, leaving tombstoned versions out.
TEST(SchemaUpgrade, V27IndexesEachSpanUnderItsMatter) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_through(26).ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao'), ('m10', 'State v. Iyer');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) VALUES
            ('d1', 'm1', '/w/1.txt', '1.txt', 'txt', 1, 'f1'), ('d2', 'm10', '/w/2.txt', '2.txt', 'txt', 1, 'f2'),
            ('d3', 'm1', '/w/3.txt', '3.txt', 'txt', 1, 'f3');
        INSERT INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes,
            fingerprint, mime_type, source_hash, lifecycle_state) VALUES
            ('dv-1', 'd1', 1, '/w/1.txt', '1.txt', 'txt', 1, 'f1', 'text/plain', 'ab12', 'active'),
            ('dv-2', 'd2', 1, '/w/2.txt', '2.txt', 'txt', 1, 'f2', 'text/plain', 'cd34', 'active'),
            ('dv-3', 'd3', 1, '/w/3.txt', '3.txt', 'txt', 1, 'f3', 'text/plain', 'ef56', 'tombstoned');
        INSERT INTO extraction_spans (id, matter_id, document_id, document_version_id, ordinal, page,
            paragraph, source_hash, text, start_offset, end_offset) VALUES
            (41, 'm1', 'd1', 'dv-1', 0, 1, 1, 'ab12', 'bail granted in m1', 0, 10),
            (42, 'm10', 'd2', 'dv-2', 0, 1, 1, 'cd34', 'bail granted in m10', 0, 10),
            (43, 'm1', 'd3', 'dv-3', 0, 1, 1, 'ef56', 'bail tombstoned', 0, 10);
        INSERT INTO extraction_spans_fts (text, matter_id, document_id, document_version_id, page, paragraph,
            source_hash, span_id) SELECT text, matter_id, document_id, document_version_id, page, paragraph,
            source_hash, id FROM extraction_spans WHERE document_version_id != 'dv-3';
    )");
    auto matches = [&](const std::string& matter) {
        return w.rows(
            "SELECT rowid || ' ' || span_id || ' ' || matter_id FROM extraction_spans_fts "
            "WHERE extraction_spans_fts MATCH 'matter_key : \"" +
            matter + "\" AND text : (\"bail\")' ORDER BY rowid");
    };
    // Run twice: a start that stopped after the rebuild runs the version again.
    for (int run = 0; run < 2; ++run) {
        if (run) w.exec("DELETE FROM schema_migrations WHERE version = 27");
        auto r = w.migrate_through(27);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(matches("6d31"), Rows{"41 41 m1"});
        EXPECT_EQ(matches("6d3130"), Rows{"42 42 m10"});
        EXPECT_EQ(w.number("SELECT COUNT(*) FROM extraction_spans_fts"), 2);
    }
    ASSERT_TRUE(w.migrate().ok());
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
}

// Version 26 run again over a database that already has its columns (a crash after the
// columns were added but before the version was recorded) keeps who verified and when.
TEST(SchemaUpgrade, V26RunsAgainOverItsOwnColumns) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate().ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO citations (id, matter_id, section, act, status, verified_by, verified_at)
            VALUES ('c1', 'm1', 'S. 302', 'Indian Penal Code', 'verified', 'Asha Menon',
                    '2026-12-17T09:30:00Z');
        DELETE FROM schema_migrations WHERE version = 26;
    )");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(w.rows("SELECT verified_by, verified_at FROM citations"),
              Rows{"Asha Menon|2026-12-17T09:30:00Z"});
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
}

TEST(SchemaUpgrade, V25AddsTheMatterParticularsOnceAndKeepsWhatIsThere) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_through(22).ok());
    // An earlier, interrupted attempt that had added the first column already.
    w.exec(R"(
        ALTER TABLE matters ADD COLUMN fir_number TEXT NOT NULL DEFAULT '';
        INSERT INTO matters (id, name, fir_number) VALUES ('m1', 'State v. Rao', '112/2024');
    )");
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(w.rows("SELECT id, fir_number, police_station, cnr_number, archived_at FROM matters"),
              Rows{"m1|112/2024|||<null>"});
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
    // Run again over the finished columns, it changes nothing.
    ASSERT_TRUE(migrations::migrate_v25(w.db()).ok());
    EXPECT_EQ(testing::describe_schema(w.db(), true), golden_schema());
}

}  // namespace
}  // namespace pelmiran
