// Three large query answers through run_repository_query to their text: chronologyList of one
// matter holding 10,000 of the workspace's 100,000 chronology entries, billingEntryList of
// 10,000 entries, and artefactGet of an artefact with 50 versions of 200 KB each (and a review
// of each). Each beside raw SQLCipher stepping the same statements on the same connection and
// reading every column. The _Ours runs also report the peak memory one answer through the
// command function adds, against the length of its text (peak_over_text).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "bench_query.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "repositories/queries/executor.h"
#include "shell_baseline.h"

namespace pelmiran {
namespace {

using repositories::RepositoryQuery;

constexpr int kMatters = 10;
constexpr int kChronology = 100000;  // one tenth of them in each matter
constexpr int kBillingEntries = 10000;
constexpr int kVersions = 50;
constexpr std::size_t kVersionBytes = 200 * 1024;
constexpr const char* kMatter = "matter-3";

struct ListsWorkspace : BenchWorkspace {
    ListsWorkspace() {
        Database& d = db();
        if (!d.exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto matter = d.prepare("INSERT INTO matters (id, name) VALUES (?1, 'State v. Rao')");
        auto revision = d.prepare(
            "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES ('matter', ?1, "
            "?2)");
        auto entry = d.prepare(
            "INSERT INTO chronology (id, matter_id, document_id, event_date, event_description, "
            "source_reference, created_at) VALUES (?1, ?2, NULL, ?3, 'Charge sheet filed before "
            "the Sessions Court after the statutory period', 'Charge sheet p. 4', "
            "'2024-05-01 10:00:00')");
        auto billing = d.prepare(
            "INSERT INTO billing_entries (id, matter_id, description, entry_type, quantity, rate, "
            "total_amount, entry_date, status, created_at) VALUES (?1, ?2, 'Drafting the bail "
            "application and the list of dates', 'Time', 2.5, 4000, 10000, ?3, 'Unbilled', "
            "'2024-05-01 10:00:00')");
        auto version = d.prepare(
            "INSERT INTO artefact_versions (id, artefact_id, version_number, title, content, "
            "content_format, word_count, content_hash, metadata_json, created_by, created_at) "
            "VALUES (?1, 'artefact-1', ?2, 'Bail application', ?3, 'html', 30000, ?4, "
            "'{\"source\":\"pad\",\"words\":30000}', 'advocate', '2024-05-01 10:00:00')");
        auto review = d.prepare(
            "INSERT INTO reviews (id, artefact_version_id, reviewer_id, reviewer_email, status, "
            "findings_json, note, submitted_at) VALUES (?1, ?2, 'u1', 'senior@chambers.in', "
            "'pending', '[{\"at\":3,\"severity\":\"high\"}]', 'See the prayer', ?3)");
        if (!matter.ok() || !revision.ok() || !entry.ok() || !billing.ok() || !version.ok() ||
            !review.ok())
            std::abort();
        auto run = [](Statement& s) {
            if (!s.run().ok()) std::abort();
            s.reset();
        };
        for (int m = 0; m < kMatters; ++m) {
            const std::string id = "matter-" + std::to_string(m);
            (void)matter->bind_all(id);
            run(*matter);
            (void)revision->bind_all(id, m);
            run(*revision);
        }
        for (int i = 0; i < kChronology; ++i) {
            (void)entry->bind_all("entry-" + std::to_string(i),
                                  "matter-" + std::to_string(i % kMatters),
                                  "2024-03-" + std::to_string(10 + i % 18));
            run(*entry);
        }
        for (int i = 0; i < kBillingEntries; ++i) {
            (void)billing->bind_all("bill-" + std::to_string(i), kMatter,
                                    "2024-04-" + std::to_string(10 + i % 18));
            run(*billing);
        }
        if (!d.exec("INSERT INTO artefacts (id, matter_id, kind, title) VALUES ('artefact-1', "
                    "'matter-3', 'legal-draft', 'Bail application')")
                 .ok())
            std::abort();
        std::string content = "<p>";
        while (content.size() < kVersionBytes - 4)
            content += "The applicant has been in custody beyond the statutory period. ";
        content.resize(kVersionBytes - 4);
        content += "</p>";
        for (int v = 1; v <= kVersions; ++v) {
            const std::string id = "version-" + std::to_string(v);
            (void)version->bind_all(id, v, content, "hash-" + std::to_string(v));
            run(*version);
            (void)review->bind_all("review-" + std::to_string(v), id,
                                   "2024-05-" + std::to_string(10 + v % 18));
            run(*review);
        }
        if (!d.exec("COMMIT").ok()) std::abort();
    }
};

ListsWorkspace& workspace() {
    static ListsWorkspace w;
    return w;
}

void run_ours(benchmark::State& st, const RepositoryQuery& query) {
    run_query_ours(st, workspace(), query);
}

// The statements in the order the kind runs them, each with the texts it binds.
struct RawStatement {
    std::string sql;
    std::vector<std::string> bound;
};

void run_raw(benchmark::State& st, const std::vector<RawStatement>& statements) {
    ListsWorkspace& w = workspace();
    std::lock_guard lock(w.connection->mutex);
    sqlite3* db = w.connection->db.raw();
    std::vector<sqlite3_stmt*> prepared;
    for (const auto& s : statements) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, s.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        prepared.push_back(stmt);
    }
    bool warm = false;
    for (;;) {
        if (warm && !st.KeepRunning()) break;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            for (std::size_t b = 0; b < statements[i].bound.size(); ++b)
                sqlite3_bind_text(prepared[i], static_cast<int>(b) + 1,
                                  statements[i].bound[b].c_str(), -1, SQLITE_STATIC);
            bytes += step_reading_every_column(prepared[i]);
        }
        benchmark::DoNotOptimize(bytes);
        warm = true;
    }
    for (auto* stmt : prepared) sqlite3_finalize(stmt);
}

using repositories::queries::kind_further_statement;
using repositories::queries::kind_statement;
constexpr std::size_t kChronologyList = 11;
constexpr std::size_t kBillingEntryList = 17;
constexpr std::size_t kArtefactGet = 22;

void BM_QueryChronologyList_Ours(benchmark::State& st) {
    run_ours(st, repositories::ChronologyList{kMatter});
}
void BM_QueryChronologyList_Baseline(benchmark::State& st) {
    run_raw(st, {{kind_statement(kChronologyList), {kMatter}}});
}
void BM_QueryBillingEntryList_Ours(benchmark::State& st) {
    run_ours(st, repositories::BillingEntryList{kMatter});
}
void BM_QueryBillingEntryList_Baseline(benchmark::State& st) {
    run_raw(st, {{kind_statement(kBillingEntryList), {kMatter}}});
}
void BM_QueryArtefactGet_Ours(benchmark::State& st) {
    run_ours(st, repositories::ArtefactGet{kMatter, "artefact-1"});
}
void BM_QueryArtefactGet_Baseline(benchmark::State& st) {
    run_raw(st, {{kind_statement(kArtefactGet), {"artefact-1", kMatter}},
                 {kind_further_statement(kArtefactGet, 0), {"artefact-1"}},
                 {kind_further_statement(kArtefactGet, 1), {"artefact-1"}}});
}
// The same statements in the sqlcipher shell, in a process of its own, their rows printed.
void run_shell(benchmark::State& st, const std::vector<RawStatement>& statements, int reps) {
    std::string line;
    for (const auto& s : statements) line += with_bound_texts(s.sql, s.bound) + " ";
    run_in_sqlcipher_shell(st, workspace(), {{}, [line](int) { return line; }, reps, 10});
}
void BM_QueryChronologyList_Independent(benchmark::State& st) {
    run_shell(st, {{kind_statement(kChronologyList), {kMatter}}}, 5);
}
void BM_QueryBillingEntryList_Independent(benchmark::State& st) {
    run_shell(st, {{kind_statement(kBillingEntryList), {kMatter}}}, 5);
}
void BM_QueryArtefactGet_Independent(benchmark::State& st) {
    run_shell(st,
              {{kind_statement(kArtefactGet), {"artefact-1", kMatter}},
               {kind_further_statement(kArtefactGet, 0), {"artefact-1"}},
               {kind_further_statement(kArtefactGet, 1), {"artefact-1"}}},
              5);
}
BENCHMARK(BM_QueryChronologyList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryChronologyList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryBillingEntryList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryBillingEntryList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryArtefactGet_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryArtefactGet_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryChronologyList_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_QueryBillingEntryList_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_QueryArtefactGet_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace pelmiran
