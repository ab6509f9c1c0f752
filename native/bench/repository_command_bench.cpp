// chronologyAdd through the whole repository command (opener cache hit, envelope decoding and
// checks, command hash, replay look-up, revision check, handler, revision raise, audit row,
// one transaction each) against raw SQLCipher doing the same three row writes in one
// transaction each, on a workspace opened with the same settings. Each benchmark runs 10,000
// commands and reports the 95th percentile of one command.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_workspace.h"
#include "commands/repository.h"
#include "repositories/dispatch.h"
#include "secure_storage/key_vault.h"
#include "shell_baseline.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 10000;

struct Workspace : BenchWorkspace {
    std::string uuid = BenchWorkspace::uuid();

    Workspace() {
        if (!db().exec("INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');"
                       "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES "
                       "('matter', 'm1', 0)")
                 .ok())
            std::abort();
    }
};

Json chronology_envelope(int i) {
    const std::string id = "entry-" + std::to_string(i);
    return Json{{"commandId", "cmd-" + std::to_string(i)},
                {"commandVersion", 1},
                {"actor", {{"actorType", "local-user"}}},
                {"scope", {{"scopeType", "matter"}, {"scopeId", "m1"}}},
                {"entity", {{"entityType", "chronology"}, {"entityId", id}}},
                {"expectedRevision", i},
                {"payload",
                 {{"type", "chronologyAdd"},
                  {"id", id},
                  {"matter_id", "m1"},
                  {"date", "2024-03-01"},
                  {"event", "Charge sheet filed before the Sessions Court"},
                  {"source_reference", "Charge sheet p. 4"}}}};
}

void BM_ChronologyAdd_Ours(benchmark::State& st) {
    Workspace w;
    std::vector<Json> envelopes;
    envelopes.reserve(kCommands);
    for (int i = 0; i < kCommands; ++i) envelopes.push_back(chronology_envelope(i));
    std::vector<double> micros;
    micros.reserve(kCommands);
    int i = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        auto envelope = repositories::decode_parsed_command_envelope(envelopes[i++]);
        if (!envelope.ok()) std::abort();
        auto answer = execute_repository_command(w.state, bench_key_store(), "main", w.folder,
                                                 std::move(envelope.value()));
        if (!answer.ok()) {
            st.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(repositories::command_result_text(answer.value()));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p95(st, micros);
}
BENCHMARK(BM_ChronologyAdd_Ours)->Iterations(kCommands)->Unit(benchmark::kMicrosecond);

void BM_ChronologyAdd_Baseline(benchmark::State& st) {
    Workspace w;
    Database& db = w.connection->db;
    auto insert = db.prepare(
        "INSERT INTO chronology (id, matter_id, document_id, event_date, event_description, "
        "source_reference) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto revision = db.prepare(
        "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES ('matter', ?1, 1) "
        "ON CONFLICT(scope_type, scope_id) DO UPDATE SET revision = revision + 1, updated_at = "
        "datetime('now', 'utc')");
    auto audit = db.prepare(
        "INSERT INTO audit_events (event_id, matter_id, actor_type, actor_id, event_type, "
        "entity_type, entity_id, "
        "payload_json, event_version, revision, command_id, command_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10, ?11)");
    if (!insert.ok() || !revision.ok() || !audit.ok()) std::abort();
    std::vector<double> micros;
    micros.reserve(kCommands);
    int i = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        const std::string id = "entry-" + std::to_string(i);
        if (!db.exec("BEGIN DEFERRED").ok()) std::abort();
        auto& a = insert.value();
        (void)a.bind_text(1, id), (void)a.bind_text(2, "m1"), (void)a.bind_null(3),
            (void)a.bind_text(4, "2024-03-01");
        (void)a.bind_text(5, "Charge sheet filed before the Sessions Court"),
            (void)a.bind_text(6, "Charge sheet p. 4");
        if (!a.run().ok()) std::abort();
        a.reset();
        auto& r = revision.value();
        (void)r.bind_text(1, "m1");
        if (!r.run().ok()) std::abort();
        r.reset();
        auto& e = audit.value();
        (void)e.bind_text(1, "event:" + std::to_string(i)), (void)e.bind_text(2, "m1"),
            (void)e.bind_text(3, "local-user");
        (void)e.bind_null(4), (void)e.bind_text(5, "chronology.added"),
            (void)e.bind_text(6, "chronology");
        (void)e.bind_text(7, id), (void)e.bind_text(8, "{\"data\":{\"id\":\"" + id + "\"}}"),
            (void)e.bind_int64(9, i + 1);
        (void)e.bind_text(10, "cmd-" + std::to_string(i)), (void)e.bind_null(11);
        if (!e.run().ok()) std::abort();
        e.reset();
        if (!db.exec("COMMIT").ok()) std::abort();
        ++i;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p95(st, micros);
}
BENCHMARK(BM_ChronologyAdd_Baseline)->Iterations(kCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmiran

namespace pelmiran {
namespace {

// The same three row writes in one transaction each, by the sqlcipher shell in a process of
// its own on a workspace made the same way.
void BM_ChronologyAdd_Independent(benchmark::State& st) {
    Workspace w;
    auto repetition = [](int i) {
        const std::string n = std::to_string(i);
        const std::string id = "entry-" + n;
        return "BEGIN DEFERRED; INSERT INTO chronology (id, matter_id, document_id, event_date, "
               "event_description, source_reference) VALUES ('" +
               id +
               "', 'm1', NULL, '2024-03-01', 'Charge sheet filed before the Sessions Court', "
               "'Charge sheet p. 4'); INSERT INTO domain_revisions (scope_type, scope_id, "
               "revision) VALUES ('matter', 'm1', 1) ON CONFLICT(scope_type, scope_id) DO "
               "UPDATE SET revision = revision + 1, updated_at = datetime('now', 'utc'); "
               "INSERT INTO audit_events (event_id, matter_id, actor_type, actor_id, "
               "event_type, entity_type, entity_id, payload_json, event_version, revision, "
               "command_id, command_hash) VALUES ('event:" +
               n + "', 'm1', 'local-user', NULL, 'chronology.added', 'chronology', '" + id +
               "', '{\"data\":{\"id\":\"" + id + "\"}}', 1, " + std::to_string(i + 1) + ", 'cmd-" +
               n + "', NULL); COMMIT; ";
    };
    run_in_sqlcipher_shell(st, w, {{}, repetition, 100, 20});
}
BENCHMARK(BM_ChronologyAdd_Independent)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20);

}  // namespace
}  // namespace pelmiran
