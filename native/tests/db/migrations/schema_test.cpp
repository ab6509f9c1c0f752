// A new workspace database brought to the latest version has exactly the final schema, and the
// constraints and triggers of that schema refuse what they must, with their own texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "db/migrations/schema_support.h"
#include "support/files.h"

namespace pelmiran {
namespace {

using testing::WorkspaceDb;

const std::string kGolden = std::string(PELMIRAN_TEST_FIXTURES) + "/schema/workspace-v29.txt";

using ::pelmiran::testing::read_file;
using ::pelmiran::testing::write_file;

// The final tables and their columns in order, as the rest of the system relies on them.
const std::map<std::string, std::string> kFinalColumns = {
    {"matters",
     "id, name, client_name, court, case_number, category, status, created_at, updated_at, "
     "outcome, "
     "opposing_counsel, judge_notes, client_id, fir_number, police_station, cnr_number, "
     "archived_at"},
    {"documents",
     "id, matter_id, path, name, extension, size_bytes, fingerprint, needs_ocr, ingested_at, "
     "current_version_id, kind, created_at, lifecycle_state, tombstoned_at"},
    {"citations",
     "id, matter_id, legal_proposition_id, document_id, source_snapshot_id, section, act, status, "
     "equivalent, change_note, source_reference, created_at, verified_by, verified_at"},
    {"chronology",
     "id, matter_id, document_id, event_date, event_description, source_reference, created_at"},
    {"research_notes", "id, matter_id, content, citations_json, source, created_at"},
    {"draft_versions", "id, matter_id, title, content, word_count, version_number, saved_at"},
    {"tasks", "id, matter_id, phase, title, description, status, is_active"},
    {"deadlines", "id, matter_id, label, deadline_date, type, notified"},
    {"parties", "id, matter_id, name, role, contact_info"},
    {"witnesses", "id, matter_id, name, associated_party_id, testimony_summary, credibility_score"},
    {"evidence",
     "id, matter_id, document_id, source_snapshot_id, exhibit_number, description, "
     "admissibility_status"},
    {"graph_nodes", "id, type, label, properties_json"},
    {"graph_edges",
     "id, source_node_id, target_node_id, relationship_type, weight, properties_json"},
    {"matter_briefs",
     "matter_id, summary, current_status, active_risks_json, open_questions_json, "
     "research_summary, "
     "updated_at"},
    {"practice_insights",
     "id, workspace_path, aggregated_stats_json, strategic_insights_json, created_at, updated_at"},
    {"app_settings", "key, value"},
    {"clients", "id, name, email, phone, company, address, created_at"},
    {"billing_entries",
     "id, matter_id, description, entry_type, quantity, rate, total_amount, entry_date, status, "
     "created_at"},
    {"invoices",
     "id, matter_id, invoice_number, issue_date, due_date, tax_rate, discount, total_billed, "
     "status, "
     "created_at"},
    {"audit_events",
     "id, event_id, matter_id, actor_type, actor_id, event_type, entity_type, entity_id, "
     "payload_json, "
     "created_at, event_version, revision, command_id, command_hash"},
    {"draft_recovery", "scope_key, matter_id, title, content, saved_at"},
    {"copilot_conversations", "id, matter_id, title, state_json, updated_at, save_order, saved_at"},
    {"copilot_turns", "conversation_id, position, turn_id, role, content"},
    {"ui_recent_searches", "position, query"},
    {"ui_audit_entries", "id, entry_json, recorded_at"},
    {"manual_graph_nodes", "id, matter_id, node_type, label, summary, details, x, y, created_at"},
    {"manual_graph_edges",
     "id, matter_id, source_node_id, target_node_id, relationship_type, label, created_at"},
    {"domain_revisions", "scope_type, scope_id, revision, updated_at"},
    {"issues",
     "id, matter_id, title, description, status, parent_issue_id, created_at, updated_at"},
    {"matter_claims",
     "id, matter_id, issue_id, text, asserting_party, classification, status, created_at, "
     "updated_at"},
    {"legal_propositions",
     "id, matter_id, issue_id, revision, text, jurisdiction, effective_date, status, created_at, "
     "updated_at"},
    {"document_versions",
     "id, document_id, version_number, path, name, extension, size_bytes, fingerprint, mime_type, "
     "needs_ocr, "
     "created_at, source_hash, custody_path, predecessor_version_id, lifecycle_state, "
     "extraction_state, "
     "extraction_quality, language, page_count, quality_report_json, finalized_at, "
     "extraction_generation_id, "
     "extraction_version, extraction_completion_digest, extraction_revision"},
    {"sources",
     "id, matter_id, kind, document_id, title, canonical_locator, publisher, created_at"},
    {"source_snapshots",
     "id, source_id, document_version_id, locator_json, content_hash, canonical_url, captured_at"},
    {"artefacts", "id, matter_id, kind, title, current_version_id, created_at, updated_at"},
    {"artefact_versions",
     "id, artefact_id, version_number, title, content, content_format, word_count, content_hash, "
     "metadata_json, created_by, created_at"},
    {"reviews",
     "id, artefact_version_id, reviewer_id, reviewer_email, status, findings_json, note, "
     "submitted_at, "
     "decided_at, decision_of_review_id"},
    {"approvals", "id, review_id, artefact_version_id, approved_by, decision, decided_at"},
    {"extraction_spans",
     "id, matter_id, document_id, document_version_id, ordinal, page, paragraph, source_hash, "
     "text, start_offset, end_offset"},
    {"document_import_journal",
     "id, operation, matter_id, document_id, document_version_id, source_path, "
     "staging_path, custody_path, source_hash, size_bytes, stage, error, created_at, "
     "updated_at"},
    {"document_jobs",
     "id, kind, document_version_id, status, progress, cancel_requested, attempts, error, "
     "created_at, updated_at, progress_page, progress_pages, extraction_generation_id"},
    {"document_recognised_pages",
     "document_version_id, extraction_generation_id, page, ocr_languages, text, confidence, note, "
     "created_at, word_layer_json"},
    {"document_review_queue", "document_version_id, reason, status, created_at, resolved_at"},
    {"backup_schedule",
     "id, enabled, interval_hours, last_started_at, last_completed_at, last_status, last_error, "
     "next_due_at, updated_at"},
    {"run_outbox",
     "desktop_request_id, matter_id, task_hash, context_hash, payload_hash, input_revisions_json, "
     "task_json, "
     "context_json, payload_json, state, revision, cloud_run_id, cloud_state, cloud_revision, "
     "progress_cursor, "
     "staging_reference, staging_hash, result_reference, result_hash, egress_decision_reference, "
     "egress_decision_hash, authorised_payload_hash, result_run_id, acknowledgement_reference, "
     "acknowledgement_hash, "
     "negotiation_receipt_json, retry_count, next_attempt_at, cancellation_requested, stale, "
     "error_reference, "
     "created_at, updated_at"},
    {"run_outbox_events",
     "desktop_request_id, sequence, event_id, outbox_revision, event_type, correlation_id, "
     "causation_id, idempotency_key, command_hash, classification, payload_json, previous_hash, "
     "event_hash, created_at"},
    {"matter_intelligence_bundles",
     "bundle_digest, matter_id, artefact_id, artefact_version_id, review_id, created_at"},
    {"schema_migrations", "version, applied_at"},
    {"invoice_serials", "series, last_serial"},
    {"deadline_reminders_sent", "deadline_id, lead_days, sent_at"},
    {"recognised_word_layers", "document_version_id, page, image_width, image_height, lines_json"},
};

const char* const kFinalIndexes[] = {"idx_deadlines_date",
                                     "idx_documents_matter",
                                     "idx_chronology_timeline",
                                     "idx_deadlines_lookup",
                                     "idx_practice_insights_workspace",
                                     "idx_audit_events_matter",
                                     "idx_draft_recovery_matter",
                                     "idx_copilot_conversations_matter",
                                     "idx_manual_graph_nodes_matter",
                                     "idx_manual_graph_edges_matter",
                                     "idx_citations_lookup",
                                     "idx_audit_events_command_id",
                                     "idx_audit_events_matter_revision",
                                     "idx_issues_matter",
                                     "idx_matter_claims_matter",
                                     "idx_legal_propositions_matter",
                                     "idx_sources_matter",
                                     "idx_source_snapshots_source",
                                     "idx_reviews_one_decision",
                                     "idx_document_versions_document_hash",
                                     "idx_document_versions_source_hash",
                                     "idx_extraction_spans_version",
                                     "idx_extraction_spans_matter",
                                     "idx_extraction_spans_matter_version",
                                     "idx_document_import_journal_stage",
                                     "idx_document_jobs_active_extract",
                                     "idx_artefacts_matter",
                                     "idx_document_versions_extraction_generation",
                                     "idx_run_outbox_cloud_run",
                                     "idx_run_outbox_retry"};

std::string column_list(WorkspaceDb& w, const std::string& table) {
    return w.text("SELECT group_concat(name, ', ') FROM (SELECT name FROM pragma_table_info('" +
                  table + "') ORDER BY cid)");
}

TEST(WorkspaceSchema, NewDatabaseReachesExactlyTheFinalSchema) {
    WorkspaceDb w;
    auto r = w.migrate();
    ASSERT_TRUE(r.ok()) << r.error();

    // After an intended schema change, PELMIRAN_WRITE_SCHEMA_GOLDEN=1 rewrites the golden file;
    // review its diff like code.
    const std::string described = testing::describe_schema(w.db(), true);
    if (std::getenv("PELMIRAN_WRITE_SCHEMA_GOLDEN")) {
        std::ofstream(kGolden, std::ios::binary) << described;
    }
    EXPECT_EQ(described, read_file(kGolden)) << "the schema drifted from " << kGolden;

    // Independently of the golden text: the tables, their column order, the named indexes and
    // the triggers the rest of the system reads and writes.
    std::vector<std::string> tables = w.rows(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "AND name NOT LIKE 'extraction_spans_fts%' AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER "
        "BY name");
    EXPECT_EQ(tables.size(), 51u);
    for (const auto& name : tables) {
        auto expected = kFinalColumns.find(name);
        ASSERT_NE(expected, kFinalColumns.end()) << "unexpected table " << name;
        EXPECT_EQ(column_list(w, name), expected->second) << name;
    }
    EXPECT_EQ(w.text("SELECT sql LIKE 'CREATE VIRTUAL TABLE extraction_spans_fts USING fts5(%' "
                     "FROM sqlite_master "
                     "WHERE name = 'extraction_spans_fts'"),
              "1");
    EXPECT_EQ(
        column_list(w, "extraction_spans_fts"),
        "text, matter_id, document_id, document_version_id, page, paragraph, source_hash, span_id, "
        "matter_key");

    auto indexes = w.rows(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    std::vector<std::string> expected_indexes(std::begin(kFinalIndexes), std::end(kFinalIndexes));
    std::sort(expected_indexes.begin(), expected_indexes.end());
    EXPECT_EQ(indexes, expected_indexes);
    EXPECT_EQ(w.rows("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'trigger' "
                     "ORDER BY name"),
              (std::vector<std::string>{"deadline_date_changed_clears_reminders deadlines",
                                        "document_versions_immutable_identity document_versions",
                                        "extraction_spans_identity_guard extraction_spans"}));

    // The rows the chain itself writes.
    EXPECT_EQ(w.rows("SELECT version FROM schema_migrations ORDER BY version").size(),
              migration_list().size());
    EXPECT_EQ(w.number("SELECT MIN(version) = 1 AND MAX(version) = " +
                       std::to_string(latest_migration_version()) + " FROM schema_migrations"),
              1);
    EXPECT_EQ(w.rows("SELECT scope_type, scope_id, revision FROM domain_revisions"),
              std::vector<std::string>{"workspace|" + std::string(testing::kWorkspaceUuid) + "|0"});
    EXPECT_EQ(w.rows("SELECT id, enabled, interval_hours, last_status FROM backup_schedule"),
              std::vector<std::string>{"1|0|24|<null>"});
    EXPECT_EQ(w.rows("SELECT key, value FROM app_settings"),
              std::vector<std::string>{"__pelmiran_workspace_uuid|" +
                                       std::string(testing::kWorkspaceUuid)});
    EXPECT_EQ(latest_migration_version(), 29);
}

TEST(WorkspaceSchema, UpToDateDatabaseIsLeftAlone) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate().ok());
    const std::string before = testing::describe_schema(w.db(), true);
    const std::string applied = w.text("SELECT group_concat(applied_at) FROM schema_migrations");
    auto again = w.migrate();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(testing::describe_schema(w.db(), true), before);
    EXPECT_EQ(w.text("SELECT group_concat(applied_at) FROM schema_migrations"), applied);
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM backup_schedule"), 1);
}

TEST(WorkspaceSchema, FailingStatementRollsBackEveryVersionOfTheOpening) {
    WorkspaceDb w;
    // A matters table that already has the column version 3 adds: versions 1 and 2 apply, then
    // version 3's first statement fails.
    w.exec("CREATE TABLE matters (id TEXT PRIMARY KEY, name TEXT NOT NULL, outcome TEXT)");
    auto r = w.migrate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Migration failed at v3 execution: duplicate column name: outcome\nSQL: ALTER TABLE "
              "matters ADD COLUMN "
              "outcome TEXT CHECK(outcome IN ('Won', 'Lost', 'Settled', 'Withdrawn', 'None')) "
              "DEFAULT 'None';");
    EXPECT_FALSE(w.db().in_transaction());
    EXPECT_EQ(w.rows("SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"matters", "sqlite_autoindex_matters_1"}));
}

TEST(WorkspaceSchema, RoutineFailureRollsBackEarlierVersionsToo) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(14).ok());
    // Two carried-over versions of one document with the same fingerprint cannot both get it
    // as their source hash under the one-version-per-content index.
    w.exec(
        "INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');"
        "INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) "
        "VALUES ('d1', 'm1', '/w/a.pdf', 'a.pdf', 'pdf', 10, 'f00d');"
        "INSERT INTO document_versions (id, document_id, version_number, path, name, extension, "
        "size_bytes, "
        "fingerprint, mime_type) VALUES ('v1', 'd1', 1, '/w/a.pdf', 'a.pdf', 'pdf', 10, 'f00d', "
        "'application/pdf'),"
        " ('v2', 'd1', 2, '/w/a2.pdf', 'a.pdf', 'pdf', 10, 'f00d', 'application/pdf');");
    auto r = w.migrate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Migration v15 document foundation failed: UNIQUE constraint failed: "
              "document_versions.document_id, document_versions.source_hash");
    EXPECT_EQ(w.number("SELECT MAX(version) FROM schema_migrations"), 14);
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM pragma_table_info('document_versions') WHERE name = "
                       "'source_hash'"),
              0);
}

TEST(WorkspaceSchema, BaseTablesFollowTheirMatterAndReferences) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate_to(12).ok());
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                       "('schema_migrations', 'sqlite_sequence')"),
              23);
    EXPECT_EQ(
        w.number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 9);
    EXPECT_EQ(w.text("SELECT group_concat(version) FROM (SELECT version FROM schema_migrations "
                     "ORDER BY version)"),
              "1,2,3,4,5,6,7,8,9,10,11,12");

    w.exec(R"(
        INSERT INTO clients (id, name) VALUES ('c1', 'Meera Iyer');
        INSERT INTO matters (id, name, client_id) VALUES ('m1', 'Iyer v. Union of India', 'c1');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint)
            VALUES ('d1', 'm1', '/w/fir.pdf', 'fir.pdf', 'pdf', 5, 'ab');
        INSERT INTO citations (id, matter_id, document_id, section, act) VALUES ('ci1', 'm1', 'd1', '103', 'BNS');
        INSERT INTO chronology (id, matter_id, document_id, event_date, event_description)
            VALUES ('ch1', 'm1', 'd1', '2024-07-01', 'FIR registered');
        INSERT INTO evidence (id, matter_id, document_id, description) VALUES ('e1', 'm1', 'd1', 'FIR copy');
        INSERT INTO parties (id, matter_id, name, role) VALUES ('p1', 'm1', 'Meera Iyer', 'Petitioner');
        INSERT INTO witnesses (id, matter_id, name, associated_party_id) VALUES ('w1', 'm1', 'Ravi', 'p1');
        INSERT INTO research_notes (id, matter_id, content, source) VALUES ('r1', 'm1', 'note', 'manual');
        INSERT INTO draft_versions (id, matter_id, title, content, word_count, version_number)
            VALUES ('dv1', 'm1', 'Petition', 'text', 1, 1);
        INSERT INTO tasks (id, matter_id, phase, title) VALUES ('t1', 'm1', 'Filing', 'File petition');
        INSERT INTO deadlines (id, matter_id, label, deadline_date, type) VALUES ('dl1', 'm1', 'Hearing', '2025-01-10', 'hearing');
        INSERT INTO matter_briefs (matter_id, summary, current_status, active_risks_json, open_questions_json)
            VALUES ('m1', 's', 'c', '[]', '[]');
        INSERT INTO billing_entries (id, matter_id, description, entry_type, quantity, rate, total_amount, entry_date)
            VALUES ('b1', 'm1', 'Drafting', 'Time', 2, 3000, 6000, '2024-07-02');
        INSERT INTO invoices (id, matter_id, invoice_number, issue_date, due_date, total_billed)
            VALUES ('i1', 'm1', 'INV-1', '2024-07-03', '2024-08-03', 6000);
        INSERT INTO draft_recovery (scope_key, matter_id, title, content) VALUES ('k1', 'm1', 't', 'c');
        INSERT INTO manual_graph_nodes (id, matter_id, node_type, label) VALUES ('n1', 'm1', 'person', 'Ravi');
        INSERT INTO manual_graph_edges (id, matter_id, source_node_id, target_node_id, relationship_type)
            VALUES ('g1', 'm1', 'n1', 'n1', 'knows');
        INSERT INTO audit_events (event_id, matter_id, actor_type, event_type, entity_type)
            VALUES ('a1', 'm1', 'user', 'matter.created', 'matter');
    )");
    EXPECT_EQ(w.rows("SELECT status, outcome FROM matters"),
              std::vector<std::string>{"Active|None"});

    // Deleting the document clears the references to it; deleting the party clears the
    // witness's; deleting the client keeps its matters.
    w.exec(
        "DELETE FROM documents WHERE id = 'd1'; DELETE FROM parties WHERE id = 'p1'; DELETE FROM "
        "clients;");
    EXPECT_EQ(
        w.rows(
            "SELECT (SELECT document_id FROM citations) || (SELECT document_id FROM chronology) || "
            "(SELECT document_id FROM evidence)"),
        std::vector<std::string>{"<null>"});
    EXPECT_EQ(w.rows("SELECT associated_party_id FROM witnesses"),
              std::vector<std::string>{"<null>"});
    EXPECT_EQ(w.rows("SELECT client_id FROM matters"), std::vector<std::string>{"<null>"});

    w.exec("DELETE FROM matters WHERE id = 'm1'");
    for (const char* table :
         {"documents", "citations", "chronology", "research_notes", "draft_versions", "tasks",
          "deadlines", "parties", "witnesses", "evidence", "matter_briefs", "billing_entries",
          "invoices", "draft_recovery", "manual_graph_nodes", "manual_graph_edges"})
        EXPECT_EQ(w.number(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_EQ(w.number("SELECT COUNT(*) FROM audit_events"), 1)
        << "audit rows outlive their matter";
}

// Each statement runs on a database at the latest version holding one matter, one finalized
// document version and one run with an event; `ok` says whether the schema accepts it.
struct ConstraintCase {
    const char* what;
    const char* sql;
    bool ok;
};

const ConstraintCase kConstraintCases[] = {
    {"matter status outside its list",
     "INSERT INTO matters (id, name, status) VALUES ('m2', 'x', 'Closed')", false},
    {"credibility 1..5",
     "INSERT INTO witnesses (id, matter_id, name, credibility_score) VALUES ('w', 'm1', 'x', 5)",
     true},
    {"credibility 6",
     "INSERT INTO witnesses (id, matter_id, name, credibility_score) VALUES ('w', 'm1', 'x', 6)",
     false},
    {"credibility NULL", "INSERT INTO witnesses (id, matter_id, name) VALUES ('w', 'm1', 'x')",
     true},
    {"needs_ocr flag", "UPDATE documents SET needs_ocr = 2", false},
    {"task flag",
     "INSERT INTO tasks (id, matter_id, phase, title, is_active) VALUES ('t', 'm1', 'p', 't', 2)",
     false},
    {"deadline flag",
     "INSERT INTO deadlines (id, matter_id, label, deadline_date, type, notified) "
     "VALUES ('d', 'm1', 'l', '2025-01-01', 'other', 3)",
     false},
    {"duplicate invoice number",
     "INSERT INTO invoices (id, matter_id, invoice_number, issue_date, due_date, "
     "total_billed) VALUES ('i1', 'm1', 'N', 'a', 'b', 1), ('i2', 'm1', 'N', 'a', 'b', 1)",
     false},
    {"duplicate manual edge",
     "INSERT INTO manual_graph_edges (id, matter_id, source_node_id, target_node_id, "
     "relationship_type) VALUES ('e1', 'm1', 'a', 'b', 'r'), ('e2', 'm1', 'a', 'b', 'r')",
     false},
    {"second backup schedule row", "INSERT INTO backup_schedule (id) VALUES (2)", false},
    {"interval below 1 hour", "UPDATE backup_schedule SET interval_hours = 0", false},
    {"interval above a year", "UPDATE backup_schedule SET interval_hours = 8761", false},
    {"job progress above 100",
     "INSERT INTO document_jobs (id, kind, document_version_id, status, progress) "
     "VALUES ('j', 'extract', 'v1', 'completed', 101)",
     false},
    {"second active extraction job",
     "INSERT INTO document_jobs (id, kind, document_version_id, status) VALUES "
     "('j1', 'extract', 'v1', 'pending'), ('j2', 'extract', 'v1', 'running')",
     false},
    {"new job once the first is done",
     "INSERT INTO document_jobs (id, kind, document_version_id, status) VALUES "
     "('j1', 'extract', 'v1', 'failed'), ('j2', 'extract', 'v1', 'pending')",
     true},
    {"same content twice in one document",
     "INSERT INTO document_versions (id, document_id, version_number, path, "
     "name, extension, size_bytes, fingerprint, mime_type, source_hash) VALUES "
     "('v2', 'd1', 2, 'p', 'n', 'pdf', 1, 'f', 'm', 'h1')",
     false},
    {"same content in another document",
     "INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint) VALUES "
     "('d2', 'm1', '/w/b.pdf', 'b.pdf', 'pdf', 1, 'h1');"
     "INSERT INTO document_versions (id, document_id, version_number, path, name, extension, "
     "size_bytes, "
     "fingerprint, mime_type, source_hash) VALUES ('v2', 'd2', 1, 'p', 'n', 'pdf', 1, 'f', 'm', "
     "'h1')",
     true},
    {"run awaiting approval", "UPDATE run_outbox SET state = 'awaiting_approval'", true},
    {"run state outside its list", "UPDATE run_outbox SET state = 'paused'", false},
    {"event sequence 0",
     "INSERT INTO run_outbox_events VALUES ('r1', 0, 'ev0', 0, 't', 'c', 'c', 'k0', 'h', "
     "'metadata', '{}', NULL, 'h', 'now')",
     false},
    {"same idempotency key twice",
     "INSERT INTO run_outbox_events VALUES ('r1', 2, 'ev2', 0, 't', 'c', 'c', 'k1', "
     "'h', 'metadata', '{}', NULL, 'h', 'now')",
     false},
    {"deleting a run with events", "DELETE FROM run_outbox", false},
    {"deleting a matter with a run", "DELETE FROM run_outbox_events; DELETE FROM matters", false},
    {"matter-intelligence artefact",
     "INSERT INTO artefacts (id, matter_id, kind, title) VALUES ('a', 'm1', "
     "'matter-intelligence', 'Bundle')",
     true},
    {"artefact kind outside its list",
     "INSERT INTO artefacts (id, matter_id, kind, title) VALUES ('a', 'm1', "
     "'memo', 'x')",
     false},
    {"rejected citation",
     "INSERT INTO citations (id, matter_id, section, act, status) VALUES ('c', 'm1', '1', 'BNS', "
     "'rejected')",
     true},
};

void PrintTo(const ConstraintCase& c, std::ostream* os) {
    *os << c.what;
}

class FinalSchemaConstraint : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(FinalSchemaConstraint, AcceptsOrRefuses) {
    const ConstraintCase& c = GetParam();
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate().ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint)
            VALUES ('d1', 'm1', '/w/a.pdf', 'a.pdf', 'pdf', 1, 'h1');
        INSERT INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes,
            fingerprint, mime_type, source_hash, finalized_at)
            VALUES ('v1', 'd1', 1, '/w/a.pdf', 'a.pdf', 'pdf', 1, 'h1', 'application/pdf', 'h1', '2024-01-01');
        INSERT INTO run_outbox (desktop_request_id, matter_id, task_hash, context_hash, payload_hash,
            input_revisions_json, task_json, context_json, payload_json, state)
            VALUES ('r1', 'm1', 't', 'c', 'p', '{}', '{}', '{}', '{}', 'local_created');
        INSERT INTO run_outbox_events (desktop_request_id, sequence, event_id, outbox_revision, event_type,
            correlation_id, causation_id, idempotency_key, command_hash, classification, payload_json, event_hash)
            VALUES ('r1', 1, 'ev1', 0, 'created', 'c', 'c', 'k1', 'h', 'metadata', '{}', 'h');
    )");
    auto r = w.db().exec(c.sql);
    EXPECT_EQ(r.ok(), c.ok) << c.what << (r.ok() ? "" : ": " + r.error());
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalSchemaConstraint, ::testing::ValuesIn(kConstraintCases));

TEST(WorkspaceSchema, TriggersRefuseWithTheirTexts) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate().ok());
    w.exec(R"(
        INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao'), ('m2', 'Other');
        INSERT INTO documents (id, matter_id, path, name, extension, size_bytes, fingerprint)
            VALUES ('d1', 'm1', '/w/a.pdf', 'a.pdf', 'pdf', 1, 'h1'), ('d2', 'm1', '/w/b.pdf', 'b.pdf', 'pdf', 1, 'h2');
        INSERT INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes,
            fingerprint, mime_type, source_hash, finalized_at)
            VALUES ('v1', 'd1', 1, '/w/a.pdf', 'a.pdf', 'pdf', 1, 'h1', 'application/pdf', 'h1', '2024-01-01'),
                   ('v2', 'd2', 1, '/w/b.pdf', 'b.pdf', 'pdf', 1, 'h2', 'application/pdf', NULL, NULL);
    )");
    const std::string immutable = "finalized document version identity is immutable";
    for (const char* update :
         {"UPDATE document_versions SET path = '/w/other.pdf' WHERE id = 'v1'",
          "UPDATE document_versions SET path = path WHERE id = 'v1'",
          "UPDATE document_versions SET finalized_at = NULL WHERE id = 'v1'"}) {
        auto r = w.db().exec(update);
        ASSERT_FALSE(r.ok()) << update;
        EXPECT_EQ(r.error(), immutable) << update;
    }
    for (const char* update :
         {"UPDATE document_versions SET extraction_state = 'complete' WHERE id = 'v1'",
          "UPDATE document_versions SET extraction_revision = 2, language = 'en' WHERE id = 'v1'",
          "UPDATE document_versions SET path = '/w/moved.pdf' WHERE id = 'v2'"}) {
        auto r = w.db().exec(update);
        EXPECT_TRUE(r.ok()) << update << ": " << (r.ok() ? "" : r.error());
    }

    const std::string mismatch = "extraction span identity does not match document version";
    auto span = [](const char* matter, const char* document, const char* version,
                   const char* hash) {
        return std::string(
                   "INSERT INTO extraction_spans (matter_id, document_id, document_version_id, "
                   "ordinal, page, "
                   "source_hash, text, start_offset, end_offset) VALUES ('") +
               matter + "', '" + document + "', '" + version + "', 0, 1, '" + hash +
               "', 'text', 0, 4)";
    };
    for (const std::string& insert : {span("m1", "d1", "v1", "h2"), span("m2", "d1", "v1", "h1"),
                                      span("m1", "d2", "v1", "h1"), span("m1", "d2", "v2", "h2")}) {
        auto r = w.db().exec(insert);
        ASSERT_FALSE(r.ok()) << insert;
        EXPECT_EQ(r.error(), mismatch) << insert;
    }
    auto ok = w.db().exec(span("m1", "d1", "v1", "h1"));
    EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error());
}

TEST(WorkspaceSchema, FullTextIndexIgnoresDiacritics) {
    WorkspaceDb w;
    ASSERT_TRUE(w.migrate().ok());
    w.exec(
        "INSERT INTO extraction_spans_fts (text, span_id) VALUES ('Déposition du témoin à "
        "Pondichéry', 7), "
        "('unrelated', 8)");
    EXPECT_EQ(w.rows("SELECT span_id FROM extraction_spans_fts WHERE extraction_spans_fts MATCH "
                     "'temoin pondichery'"),
              std::vector<std::string>{"7"});
    EXPECT_EQ(
        w.rows(
            "SELECT span_id FROM extraction_spans_fts WHERE extraction_spans_fts MATCH 'témoin'"),
        std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace pelmiran
