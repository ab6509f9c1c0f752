// The largest legacy matter import allowed (500 documents, 500 tasks and 2,000 items in each of
// the ten other lists, about 24,000 rows) through the whole repository command (envelope
// decoding, command hash, replay look-up, revision check, every check of the payload, one
// statement per row, the workspace revision raise and the audit row) against raw SQLCipher
// inserting the same rows with prepared statements in one transaction. The checks alone are
// timed apart.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "bench_workspace.h"
#include "repositories/artefact_text.h"
#include "repositories/dispatch.h"
#include "repositories/legacy_import.h"

namespace pelmiran {
namespace {

constexpr int kDocuments = 500;
constexpr int kTasks = 500;
constexpr int kItems = 2000;
constexpr int kCommands = 5;

constexpr const char* kFingerprint =
    "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kDraft =
    "IN THE COURT OF SESSIONS AT PUNE. Application for regular bail under section 483 of the "
    "Bharatiya Nagarik Suraksha Sanhita, 2023 on behalf of the accused.";

std::string key(const std::string& prefix, const char* list, int n) {
    return prefix + list + "-" + std::to_string(n);
}

// The payload of import number `k`: every identifier, path and invoice number carries the
// prefix, so the imports of one run never clash.
Json payload(int k) {
    const std::string p = "i" + std::to_string(k) + "-";
    Json j = {{"type", "legacyMatterImport"},
              {"id", p + "matter"},
              {"name", "State v. Rao"},
              {"court", "Sessions Court, Pune"},
              {"created_at", "2021-04-01 10:00:00"}};
    auto list = [&](const char* name, int n, auto item) {
        Json items = Json::array();
        for (int i = 0; i < n; ++i) items.push_back(item(i));
        j[name] = std::move(items);
    };
    list("documents", kDocuments, [&](int i) {
        return Json{{"id", key(p, "d", i)},
                    {"path", "/Users/advocate/Old/" + key(p, "d", i) + "/Annexure.pdf"},
                    {"name", "Annexure P-12.pdf"},
                    {"sizeBytes", 482113},
                    {"fingerprint", kFingerprint},
                    {"mimeType", "application/pdf"},
                    {"needsOcr", false},
                    {"versionId", key(p, "v", i)},
                    {"sourceId", key(p, "s", i)},
                    {"sourceSnapshotId", key(p, "ss", i)},
                    {"createdAt", "2021-04-02 10:00:00"}};
    });
    list("chronology", kItems, [&](int i) {
        return Json{{"id", key(p, "c", i)},
                    {"documentId", key(p, "d", i % kDocuments)},
                    {"date", "2021-05-01"},
                    {"event", "Statement of the complainant recorded"},
                    {"sourceReference", "Case diary p. 4"}};
    });
    list("citations", kItems, [&](int i) {
        return Json{{"id", key(p, "ct", i)}, {"sourceSnapshotId", key(p, "ss", i % kDocuments)},
                    {"section", "303"},      {"act", "BNS"},
                    {"status", "active"},    {"equivalent", "379 IPC"},
                    {"changeNote", ""},      {"sourceReference", "FIR p. 2"}};
    });
    list("deadlines", kItems, [&](int i) {
        return Json{{"id", key(p, "dl", i)},
                    {"label", "Next hearing"},
                    {"date", "2024-05-01"},
                    {"deadlineType", "hearing"},
                    {"notified", false}};
    });
    list("research_notes", kItems, [&](int i) {
        return Json{{"id", key(p, "r", i)},
                    {"content", "Bail in a theft case where the recovery is doubtful"},
                    {"citations", Json::array({"(2020) 5 SCC 1"})},
                    {"source", "SCC Online"}};
    });
    list("tasks", kTasks, [&](int i) {
        return Json{{"id", key(p, "t", i)},
                    {"phase", "Bail"},
                    {"title", "File bail application"},
                    {"description", ""},
                    {"status", "pending"}};
    });
    list("draft_history", kItems, [&](int i) {
        return Json{{"id", key(p, "dv", i)},
                    {"title", "Bail application"},
                    {"content", kDraft},
                    {"metadata", {{"source", "old"}}},
                    {"savedAt", "2021-06-01 10:00:00"}};
    });
    list("parties", kItems, [&](int i) {
        return Json{
            {"id", key(p, "p", i)}, {"name", "Ravi Rao"}, {"role", "Accused"}, {"contactInfo", ""}};
    });
    list("witnesses", kItems, [&](int i) {
        return Json{{"id", key(p, "w", i)},
                    {"name", "Asha Patil"},
                    {"associatedPartyId", key(p, "p", i)},
                    {"testimonySummary", "Saw the accused near the shop"},
                    {"credibilityScore", 4}};
    });
    list("evidence", kItems, [&](int i) {
        return Json{{"id", key(p, "e", i)},
                    {"documentId", key(p, "d", i % kDocuments)},
                    {"exhibitNumber", "P-" + std::to_string(i)},
                    {"description", "Seizure memo"},
                    {"admissibilityStatus", "marked"}};
    });
    list("billing_entries", kItems, [&](int i) {
        return Json{{"id", key(p, "b", i)},
                    {"description", "Appearance"},
                    {"entryType", "Time"},
                    {"quantity", 1.5},
                    {"rate", 5000},
                    {"totalAmount", 7500},
                    {"entryDate", "2021-07-01"},
                    {"status", "Unbilled"}};
    });
    list("invoices", kItems, [&](int i) {
        return Json{{"id", key(p, "inv", i)},
                    {"invoiceNumber", key(p, "INV", i)},
                    {"issueDate", "2021-08-01"},
                    {"dueDate", "2021-09-01"},
                    {"taxRate", 18},
                    {"discount", 0},
                    {"totalBilled", 8850},
                    {"status", "Sent"}};
    });
    j["matter_brief"] = {{"summary", "Theft case"},
                         {"currentStatus", "Bail granted"},
                         {"activeRisks", Json::array()},
                         {"openQuestions", Json::array()},
                         {"researchSummary", ""}};
    return j;
}

Json envelope_of(const std::string& workspace, int k) {
    Json p = payload(k);
    const std::string matter = p["id"].get<std::string>();
    return {{"commandId", "cmd-" + std::to_string(k)},
            {"commandVersion", 1},
            {"actor", {{"actorType", "local-user"}}},
            {"scope", {{"scopeType", "workspace"}, {"scopeId", workspace}}},
            {"entity", {{"entityType", "matter"}, {"entityId", matter}}},
            {"expectedRevision", k},
            {"payload", std::move(p)}};
}

void BM_LegacyImportLargest_Ours(benchmark::State& st) {
    BenchWorkspace w;
    const std::string workspace = w.uuid();
    int k = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const Json envelope = envelope_of(workspace, k);
        st.ResumeTiming();
        auto decoded = repositories::decode_parsed_command_envelope(envelope);
        if (!decoded.ok()) std::abort();
        auto answer = execute_repository_command(w.state, bench_key_store(), "main", w.folder,
                                                 std::move(decoded.value()));
        if (!answer.ok() || answer.value().data["invoiceCount"] != kItems) {
            st.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(repositories::command_result_text(answer.value()));
        ++k;
    }
    st.counters["rows"] = static_cast<double>(
        w.db()
            .query_int64("SELECT (SELECT count(*) FROM documents)*4 + (SELECT count(*) FROM "
                         "tasks) + (SELECT count(*) FROM chronology) + (SELECT count(*) FROM "
                         "citations) + (SELECT count(*) FROM deadlines) + (SELECT count(*) FROM "
                         "research_notes) + (SELECT count(*) FROM artefact_versions) + (SELECT "
                         "count(*) FROM parties) + (SELECT count(*) FROM witnesses) + (SELECT "
                         "count(*) FROM evidence) + (SELECT count(*) FROM billing_entries) + "
                         "(SELECT count(*) FROM invoices)")
            .value() /
        k);
}
BENCHMARK(BM_LegacyImportLargest_Ours)->Iterations(kCommands)->Unit(benchmark::kMillisecond);

void BM_LegacyImportLargest_Baseline(benchmark::State& st) {
    BenchWorkspace w;
    const std::string workspace = w.uuid();
    Database& db = w.db();
    std::vector<Result<Statement>> s;
    for (const char* sql : {
             "INSERT INTO matters (id,name,client_id,client_name,court,case_number,category,"
             "status,outcome,opposing_counsel,judge_notes,created_at,updated_at) VALUES (?1,?2,"
             "NULL,'',?3,'','','Active','None','','',?4,?4)",
             "INSERT INTO domain_revisions(scope_type,scope_id,revision) VALUES ('matter',?1,0)",
             "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint,"
             "needs_ocr,kind,created_at) VALUES (?1,?2,?3,?4,'pdf',?5,?6,0,'source',?7)",
             "INSERT INTO document_versions(id,document_id,version_number,path,name,extension,"
             "size_bytes,fingerprint,mime_type,needs_ocr,created_at) VALUES (?1,?2,1,?3,?4,'pdf',"
             "?5,?6,'application/pdf',0,?7)",
             "UPDATE documents SET current_version_id=?2 WHERE id=?1",
             "INSERT INTO sources(id,matter_id,kind,document_id,title,canonical_locator,publisher,"
             "created_at) VALUES (?1,?2,'matter-document',?3,?4,?5,'',?6)",
             "INSERT INTO source_snapshots(id,source_id,document_version_id,content_hash,"
             "captured_at) VALUES (?1,?2,?3,?4,?5)",
             "INSERT INTO parties(id,matter_id,name,role,contact_info) VALUES (?1,?2,?3,?4,?5)",
             "INSERT INTO witnesses(id,matter_id,name,associated_party_id,testimony_summary,"
             "credibility_score) VALUES (?1,?2,?3,?4,?5,?6)",
             "INSERT INTO evidence(id,matter_id,document_id,source_snapshot_id,exhibit_number,"
             "description,admissibility_status) VALUES (?1,?2,?3,?4,?5,?6,?7)",
             "INSERT INTO chronology(id,matter_id,document_id,event_date,event_description,"
             "source_reference) VALUES (?1,?2,?3,?4,?5,?6)",
             "INSERT INTO citations(id,matter_id,document_id,source_snapshot_id,section,act,"
             "status,equivalent,change_note,source_reference) VALUES (?1,?2,NULL,?3,?4,?5,?6,?7,"
             "?8,?9)",
             "INSERT INTO deadlines(id,matter_id,label,deadline_date,type,notified) VALUES (?1,"
             "?2,?3,?4,?5,0)",
             "INSERT INTO research_notes(id,matter_id,content,citations_json,source,created_at) "
             "VALUES (?1,?2,?3,?4,?5,datetime('now','utc'))",
             "INSERT INTO tasks(id,matter_id,phase,title,description,status,is_active) VALUES "
             "(?1,?2,?3,?4,?5,?6,0)",
             "INSERT INTO billing_entries(id,matter_id,description,entry_type,quantity,rate,"
             "total_amount,entry_date,status,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,"
             "datetime('now','utc'))",
             "INSERT INTO invoices(id,matter_id,invoice_number,issue_date,due_date,tax_rate,"
             "discount,total_billed,status,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,"
             "datetime('now','utc'))",
             "INSERT INTO matter_briefs(matter_id,summary,current_status,active_risks_json,"
             "open_questions_json,research_summary,updated_at) VALUES (?1,?2,?3,'[]','[]','',"
             "datetime('now','utc'))",
             "INSERT INTO artefacts(id,matter_id,kind,title,created_at,updated_at) VALUES (?1,?2,"
             "'legal-draft',?3,?4,?4)",
             "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,"
             "content_format,word_count,content_hash,metadata_json,created_by,created_at) VALUES "
             "(?1,?2,?3,?4,?5,'text',?6,?7,'{\"source\":\"old\"}',NULL,?8)",
             "UPDATE artefacts SET current_version_id=?2 WHERE id=?1",
             "UPDATE domain_revisions SET revision=revision+1, updated_at=datetime('now','utc') "
             "WHERE scope_type='workspace' AND scope_id=?1 AND revision=?2",
             "INSERT INTO audit_events (event_id,matter_id,actor_type,actor_id,event_type,"
             "entity_type,entity_id,payload_json,event_version,revision,command_id,command_hash) "
             "VALUES (?1,NULL,'local-user',NULL,'matter.imported','matter',?2,?3,1,?4,?5,'hash')",
         }) {
        s.push_back(db.prepare(sql));
        if (!s.back().ok()) std::abort();
    }
    enum {
        Matter,
        Revision,
        Document,
        Version,
        Pointer,
        Source,
        Snapshot,
        Party,
        Witness,
        Evidence,
        Chronology,
        Citation,
        Deadline,
        Note,
        Task,
        Billing,
        Invoice,
        Brief,
        Artefact,
        DraftVersion,
        Current,
        Raise,
        Audit
    };
    auto run = [&](int which, const auto&... args) {
        auto& stmt = s[static_cast<std::size_t>(which)];
        if (!stmt->bind_all(args...).ok() || !stmt->run().ok()) std::abort();
        stmt->reset();
    };
    // The draft's hash and word count are the same for every version; the baseline writes them
    // without working them out.
    const std::string hash = repositories::artefact_content_hash(kDraft);
    const std::int64_t words = repositories::artefact_word_count(kDraft);
    const char* t = "2021-04-02 10:00:00";
    int k = 0;
    for (auto _ : st) {
        const std::string p = "i" + std::to_string(k) + "-";
        const std::string m = p + "matter";
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        run(Matter, m, "State v. Rao", "Sessions Court, Pune", "2021-04-01 10:00:00");
        run(Revision, m);
        for (int i = 0; i < kDocuments; ++i) {
            const std::string d = key(p, "d", i), v = key(p, "v", i), src = key(p, "s", i);
            const std::string path = "/Users/advocate/Old/" + d + "/Annexure.pdf";
            run(Document, d, m, path, "Annexure P-12.pdf", 482113, kFingerprint, t);
            run(Version, v, d, path, "Annexure P-12.pdf", 482113, kFingerprint, t);
            run(Pointer, d, v);
            run(Source, src, m, d, "Annexure P-12.pdf", path, t);
            run(Snapshot, key(p, "ss", i), src, v, kFingerprint, t);
        }
        for (int i = 0; i < kItems; ++i) run(Party, key(p, "p", i), m, "Ravi Rao", "Accused", "");
        for (int i = 0; i < kItems; ++i)
            run(Witness, key(p, "w", i), m, "Asha Patil", key(p, "p", i),
                "Saw the accused near the shop", 4);
        for (int i = 0; i < kItems; ++i)
            run(Evidence, key(p, "e", i), m, key(p, "d", i % kDocuments),
                key(p, "ss", i % kDocuments), "P-" + std::to_string(i), "Seizure memo", "marked");
        for (int i = 0; i < kItems; ++i)
            run(Chronology, key(p, "c", i), m, key(p, "d", i % kDocuments), "2021-05-01",
                "Statement of the complainant recorded", "Case diary p. 4");
        for (int i = 0; i < kItems; ++i)
            run(Citation, key(p, "ct", i), m, key(p, "ss", i % kDocuments), "303", "BNS", "active",
                "379 IPC", "", "FIR p. 2");
        for (int i = 0; i < kItems; ++i)
            run(Deadline, key(p, "dl", i), m, "Next hearing", "2024-05-01", "hearing");
        for (int i = 0; i < kItems; ++i)
            run(Note, key(p, "r", i), m, "Bail in a theft case where the recovery is doubtful",
                "[\"(2020) 5 SCC 1\"]", "SCC Online");
        for (int i = 0; i < kTasks; ++i)
            run(Task, key(p, "t", i), m, "Bail", "File bail application", "", "pending");
        for (int i = 0; i < kItems; ++i)
            run(Billing, key(p, "b", i), m, "Appearance", "Time", 1.5, 5000.0, 7500.0, "2021-07-01",
                "Unbilled");
        for (int i = 0; i < kItems; ++i)
            run(Invoice, key(p, "inv", i), m, key(p, "INV", i), "2021-08-01", "2021-09-01", 18.0,
                0.0, 8850.0, "Sent");
        run(Brief, m, "Theft case", "Bail granted");
        const std::string artefact = "legacy-draft-artefact:" + m;
        run(Artefact, artefact, m, "Bail application", "2021-06-01 10:00:00");
        for (int i = 0; i < kItems; ++i)
            run(DraftVersion, key(p, "dv", i), artefact, i + 1, "Bail application", kDraft, words,
                hash, "2021-06-01 10:00:00");
        run(Current, artefact, key(p, "dv", kItems - 1));
        run(Raise, workspace, k);
        run(Audit, "event:" + std::to_string(k), m, "{\"id\":\"" + m + "\"}", k + 1,
            "cmd-" + std::to_string(k));
        if (!db.exec("COMMIT").ok()) std::abort();
        ++k;
    }
}
BENCHMARK(BM_LegacyImportLargest_Baseline)->Iterations(kCommands)->Unit(benchmark::kMillisecond);

// The checks alone, on the decoded payload, with nothing written.
void BM_LegacyImportChecksOnly(benchmark::State& st) {
    auto decoded = repositories::decode_parsed_command_envelope(envelope_of("workspace", 0));
    if (!decoded.ok()) std::abort();
    const auto& import = std::get<repositories::LegacyMatterImport>(decoded.value().payload);
    for (auto _ : st) {
        auto checked = repositories::check_legacy_matter_import(import);
        if (!checked.ok()) std::abort();
    }
}
BENCHMARK(BM_LegacyImportChecksOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmiran
