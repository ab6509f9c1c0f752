// matterCreate with 500 documents through the whole repository command (envelope decoding and
// checks, command hash, replay look-up, revision check, the handler's document checks, the
// matter and its revision row, four rows and the version pointer per document with three new
// identifiers each, the workspace revision raise, the audit row) against raw SQLCipher making
// the same writes with prepared statements in one transaction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_workspace.h"
#include "document_foundation/operations/shared.h"
#include "repositories/dispatch.h"

namespace pelmiran {
namespace {

constexpr int kDocuments = 500;
constexpr int kCommands = 20;

std::string document_id(int command, int document) {
    return "doc-" + std::to_string(command) + "-" + std::to_string(document);
}
std::string document_path(int command, int document) {
    return "/Users/advocate/Cases/State v. Rao " + std::to_string(command) + "/Annexure " +
           std::to_string(document) + ".pdf";
}
constexpr const char* kName = "Annexure P-12 (statement under BNSS s. 180).pdf";
constexpr const char* kFingerprint =
    "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

void BM_MatterCreate500Documents_Ours(benchmark::State& st) {
    BenchWorkspace w;
    const std::string workspace = w.uuid();
    int i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        Json documents = Json::array();
        for (int d = 0; d < kDocuments; ++d)
            documents.push_back({{"id", document_id(i, d)},
                                 {"path", document_path(i, d)},
                                 {"name", kName},
                                 {"sizeBytes", 482113},
                                 {"fingerprint", kFingerprint},
                                 {"mimeType", "application/pdf"},
                                 {"needsOcr", false}});
        const std::string matter = "matter-" + std::to_string(i);
        const Json envelope = {{"commandId", "cmd-" + std::to_string(i)},
                               {"commandVersion", 1},
                               {"actor", {{"actorType", "local-user"}}},
                               {"scope", {{"scopeType", "workspace"}, {"scopeId", workspace}}},
                               {"entity", {{"entityType", "matter"}, {"entityId", matter}}},
                               {"expectedRevision", i},
                               {"payload",
                                {{"type", "matterCreate"},
                                 {"id", matter},
                                 {"name", "State v. Rao"},
                                 {"court", "Sessions Court, Pune"},
                                 {"documents", std::move(documents)}}}};
        st.ResumeTiming();
        auto decoded = repositories::decode_parsed_command_envelope(envelope);
        if (!decoded.ok()) std::abort();
        auto answer = execute_repository_command(w.state, bench_key_store(), "main", w.folder,
                                                 std::move(decoded.value()));
        if (!answer.ok() || answer.value().data["documents"].size() != kDocuments) {
            st.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(repositories::command_result_text(answer.value()));
        ++i;
    }
}
BENCHMARK(BM_MatterCreate500Documents_Ours)->Iterations(kCommands)->Unit(benchmark::kMillisecond);

void BM_MatterCreate500Documents_Baseline(benchmark::State& st) {
    BenchWorkspace w;
    const std::string workspace = w.uuid();
    Database& db = w.db();
    auto matter_row = db.prepare(
        "INSERT INTO matters (id, name, client_id, client_name, court, case_number, category, "
        "status, outcome, opposing_counsel, judge_notes, created_at, updated_at) VALUES (?1, ?2, "
        "NULL, '', ?3, '', '', 'Active', 'None', '', '', datetime('now','utc'), "
        "datetime('now','utc'))");
    auto revision_row = db.prepare(
        "INSERT INTO domain_revisions(scope_type,scope_id,revision) VALUES ('matter',?1,0)");
    auto document = db.prepare(
        "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint,needs_ocr,"
        "kind,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,datetime('now','utc'))");
    auto version = db.prepare(
        "INSERT INTO document_versions(id,document_id,version_number,path,name,extension,"
        "size_bytes,fingerprint,mime_type,needs_ocr,created_at) VALUES (?1,?2,1,?3,?4,?5,?6,?7,"
        "?8,?9,datetime('now','utc'))");
    auto pointer = db.prepare("UPDATE documents SET current_version_id=?2 WHERE id=?1");
    auto source = db.prepare(
        "INSERT INTO sources(id,matter_id,kind,document_id,title,canonical_locator,publisher,"
        "created_at) VALUES (?1,?2,'matter-document',?3,?4,?5,'',datetime('now','utc'))");
    auto snapshot = db.prepare(
        "INSERT INTO source_snapshots(id,source_id,document_version_id,content_hash,captured_at) "
        "VALUES (?1,?2,?3,?4,datetime('now','utc'))");
    auto raise = db.prepare(
        "UPDATE domain_revisions SET revision=revision+1, updated_at=datetime('now','utc') "
        "WHERE scope_type='workspace' AND scope_id=?1 AND revision=?2");
    auto audit = db.prepare(
        "INSERT INTO audit_events (event_id, matter_id, actor_type, actor_id, event_type, "
        "entity_type, entity_id, payload_json, event_version, revision, command_id, "
        "command_hash) VALUES (?1, NULL, 'local-user', NULL, 'matter.created', 'matter', ?2, ?3, "
        "1, ?4, ?5, 'hash')");
    if (!matter_row.ok() || !revision_row.ok() || !document.ok() || !version.ok() ||
        !pointer.ok() || !source.ok() || !snapshot.ok() || !raise.ok() || !audit.ok())
        std::abort();
    auto run = [](Result<Statement>& s, const auto&... args) {
        if (!s->bind_all(args...).ok() || !s->run().ok()) std::abort();
        s->reset();
    };
    int i = 0;
    for (auto _ : st) {
        const std::string matter = "matter-" + std::to_string(i);
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        run(matter_row, matter, "State v. Rao", "Sessions Court, Pune");
        run(revision_row, matter);
        std::string data = "{\"data\":{\"documents\":[";
        for (int d = 0; d < kDocuments; ++d) {
            const std::string id = document_id(i, d);
            const std::string path = document_path(i, d);
            const std::string version_id =
                document_foundation::random_prefixed_id("document-version");
            const std::string source_id = document_foundation::random_prefixed_id("source");
            const std::string snapshot_id =
                document_foundation::random_prefixed_id("source-snapshot");
            run(document, id, matter, path, kName, "pdf", 482113, kFingerprint, 0, "source");
            run(version, version_id, id, path, kName, "pdf", 482113, kFingerprint,
                "application/pdf", 0);
            run(pointer, id, version_id);
            run(source, source_id, matter, id, kName, path);
            run(snapshot, snapshot_id, source_id, version_id, kFingerprint);
            data += std::string(d ? "," : "") + "{\"contentHash\":\"" + kFingerprint +
                    "\",\"fingerprint\":\"" + kFingerprint + "\",\"id\":\"" + id +
                    "\",\"kind\":\"source\",\"name\":\"" + kName + "\",\"path\":\"" + path +
                    "\",\"sourceId\":\"" + source_id + "\",\"sourceSnapshotId\":\"" + snapshot_id +
                    "\",\"versionId\":\"" + version_id + "\"}";
        }
        data += "],\"id\":\"" + matter + "\"}}";
        run(raise, workspace, i);
        run(audit, "event:" + std::to_string(i), matter, data, i + 1, "cmd-" + std::to_string(i));
        if (!db.exec("COMMIT").ok()) std::abort();
        benchmark::DoNotOptimize(data);
        ++i;
    }
}
BENCHMARK(BM_MatterCreate500Documents_Baseline)
    ->Iterations(kCommands)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmiran
