// Two large query answers through run_repository_query to their text: matterList over 10,000
// matters, and issueList of one matter holding 10,000 of the workspace's 100,000 issues; each
// beside raw SQLCipher stepping the same statement on the same connection and reading every
// column. The _Ours runs also report the peak memory that one answer through the command
// function adds, against the length of its text (peak_over_text).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_query.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "commands/repository.h"
#include "repositories/queries/executor.h"
#include "secure_storage/key_vault.h"
#include "shell_baseline.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using repositories::RepositoryQuery;

constexpr int kMatters = 10000;
constexpr int kIssueMatters = 10;
constexpr int kIssuesPerMatter = 10000;

struct Workspace : BenchWorkspace {
    Workspace() {
        Database& db = connection->db;
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto issue = db.prepare(
            "INSERT INTO issues (id, matter_id, title, description, status, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, 'Whether the delay in filing the charge sheet "
            "entitles the accused to default bail', 'open', ?4, ?4)");
        if (!issue.ok()) std::abort();
        insert_bench_matters(db, kMatters, [](int i) {
            return "2024-02-" + std::to_string(10 + i % 18) + " 10:00:00";
        });
        for (int i = 0; i < kIssueMatters * kIssuesPerMatter; ++i) {
            auto& s = issue.value();
            (void)s.bind_text(1, "issue-" + std::to_string(i));
            (void)s.bind_text(2, "matter-" + std::to_string(i % kIssueMatters));
            (void)s.bind_text(3, "Default bail question " + std::to_string(i));
            (void)s.bind_text(4, "2024-03-" + std::to_string(10 + i % 18) + " 10:00:00");
            if (!s.run().ok()) std::abort();
            s.reset();
        }
        if (!db.exec("COMMIT").ok()) std::abort();
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

RepositoryQuery matter_list() {
    return repositories::MatterList{};
}
RepositoryQuery issue_list() {
    return repositories::IssueList{"matter-3"};
}

void run_ours(benchmark::State& st, const RepositoryQuery& query) {
    run_query_ours(st, workspace(), query);
}

// Steps the kind's own statement and reads every column as its stored type.
void run_raw(benchmark::State& st, const std::string& sql, const char* bound) {
    Workspace& w = workspace();
    std::lock_guard lock(w.connection->mutex);
    sqlite3* db = w.connection->db.raw();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    bool warm = false;
    for (;;) {
        if (warm && !st.KeepRunning()) break;
        if (bound) sqlite3_bind_text(stmt, 1, bound, -1, SQLITE_STATIC);
        const std::size_t bytes = step_reading_every_column(stmt);
        benchmark::DoNotOptimize(bytes);
        warm = true;
    }
    sqlite3_finalize(stmt);
}

void BM_QueryMatterList_Ours(benchmark::State& st) {
    run_ours(st, matter_list());
}
void BM_QueryMatterList_Baseline(benchmark::State& st) {
    run_raw(st, matter_list_in_order_statement(), nullptr);
}
void BM_QueryIssueList_Ours(benchmark::State& st) {
    run_ours(st, issue_list());
}
void BM_QueryIssueList_Baseline(benchmark::State& st) {
    run_raw(st, repositories::queries::kind_statement(7), "matter-3");
}
// The same statement in the sqlcipher shell, in a process of its own, its rows printed.
void run_shell(benchmark::State& st, const std::string& sql, std::vector<std::string> bound,
               int reps) {
    const std::string line = with_bound_texts(sql, bound) + " ";
    run_in_sqlcipher_shell(st, workspace(), {{}, [line](int) { return line; }, reps, 10});
}
void BM_QueryMatterList_Independent(benchmark::State& st) {
    run_shell(st, matter_list_in_order_statement(), {}, 5);
}
void BM_QueryIssueList_Independent(benchmark::State& st) {
    run_shell(st, repositories::queries::kind_statement(7), {"matter-3"}, 5);
}
BENCHMARK(BM_QueryMatterList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryMatterList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryIssueList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryIssueList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryMatterList_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_QueryIssueList_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
}  // namespace pelmiran
