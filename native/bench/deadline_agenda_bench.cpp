// The agenda across matters: deadlineAgenda over 1,000 matters holding 20,000 deadlines, for the
// 38 days the agenda view asks (30 back, 7 ahead) and for the longest range of 366 days,
// through run_repository_query to its answer text. The baseline is the same SELECT in the
// sqlcipher shell, a process of its own (this one runs with the workspace's memory protection,
// which would slow a baseline run here too): the shell runs it many times over one keyed
// connection, and the time of a shell that only opens and keys the database is taken off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_query.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "repositories/queries/executor.h"
#include "workspace/keys.h"

namespace pelmiran {
namespace {

constexpr int kMatters = 1000;
constexpr int kDeadlines = 20000;
constexpr int kShellRuns = 200;

std::string day_text(int offset) {
    // 2026-01-01 plus `offset` days, spread over two years.
    using namespace std::chrono;
    const sys_days day = sys_days(year(2026) / January / 1) + days(offset);
    const year_month_day ymd(day);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

struct AgendaWorkspace : BenchWorkspace {
    std::string key;
    AgendaWorkspace() {
        Database& d = db_of();
        if (!d.exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto matter = d.prepare("INSERT INTO matters (id, name) VALUES (?1, ?2)");
        auto deadline = d.prepare(
            "INSERT INTO deadlines (id, matter_id, label, deadline_date, type) VALUES (?1, ?2, "
            "'Hearing on the application for interim relief', ?3, ?4)");
        if (!matter.ok() || !deadline.ok()) std::abort();
        for (int m = 0; m < kMatters; ++m) {
            (void)matter->bind_all("matter-" + std::to_string(m),
                                   "Matter " + std::to_string((m * 7919) % kMatters) + " v. State");
            if (!matter->run().ok()) std::abort();
            matter->reset();
        }
        static const char* const kTypes[] = {"hearing", "filing", "limitation", "other"};
        for (int i = 0; i < kDeadlines; ++i) {
            (void)deadline->bind_all("deadline-" + std::to_string(i),
                                     "matter-" + std::to_string(i % kMatters),
                                     day_text((i * 37) % 730), kTypes[i % 4]);
            if (!deadline->run().ok()) std::abort();
            deadline->reset();
        }
        if (!d.exec("COMMIT").ok() || !d.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()) std::abort();
        auto uuid =
            d.query_text("SELECT value FROM app_settings WHERE key='__pelmiran_workspace_uuid'");
        if (!uuid.ok() || !uuid.value()) std::abort();
        auto secret = bench_key_store().read_secret(workspace_key_account(*uuid.value()));
        if (!secret.ok() || !secret.value()) std::abort();
        key = *secret.value();
    }
    Database& db_of() { return connection->db; }
};

AgendaWorkspace& workspace() {
    static AgendaWorkspace w;
    return w;
}

repositories::RepositoryQuery agenda(int from, int to) {
    return repositories::DeadlineAgenda{day_text(from), day_text(to)};
}

void run_ours(benchmark::State& st, int from, int to) {
    run_query_ours(st, workspace(), agenda(from, to));
}

// Seconds the shell takes to key the database and run the statement `runs` times.
double shell_seconds(const std::string& statement, int runs) {
    AgendaWorkspace& w = workspace();
    const std::string database = w.folder + "/veyrun_matter.db";
    if (database.find('\'') != std::string::npos) std::abort();
    const auto started = std::chrono::steady_clock::now();
    std::FILE* shell =
        ::popen(("sqlcipher -batch -bail '" + database + "' >/dev/null").c_str(), "w");
    if (!shell) std::abort();
    std::fprintf(shell, "PRAGMA cipher_log_source = NONE;\nPRAGMA key = \"x'%s'\";\n",
                 w.key.c_str());
    std::fputs("SELECT count(*) FROM matters;\n", shell);
    for (int i = 0; i < runs; ++i) std::fprintf(shell, "%s;\n", statement.c_str());
    if (::pclose(shell) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void run_baseline(benchmark::State& st, int from, int to) {
    (void)workspace();
    std::string statement = repositories::queries::kind_statement(
        repositories::RepositoryQuery(repositories::DeadlineAgenda{}).index());
    for (const auto& [mark, value] :
         {std::pair{"?1", day_text(from)}, std::pair{"?2", day_text(to)}})
        statement.replace(statement.find(mark), 2, "'" + value + "'");
    for (auto _ : st) {
        const double runs = shell_seconds(statement, kShellRuns);
        const double opening = shell_seconds(statement, 0);
        st.SetIterationTime(std::max(runs - opening, 1e-9) / kShellRuns);
    }
}

constexpr int kToday = 400;

void BM_DeadlineAgenda38Days_Ours(benchmark::State& st) {
    run_ours(st, kToday - 30, kToday + 7);
}
void BM_DeadlineAgenda38Days_Baseline(benchmark::State& st) {
    run_baseline(st, kToday - 30, kToday + 7);
}
void BM_DeadlineAgenda366Days_Ours(benchmark::State& st) {
    run_ours(st, kToday, kToday + 365);
}
void BM_DeadlineAgenda366Days_Baseline(benchmark::State& st) {
    run_baseline(st, kToday, kToday + 365);
}

BENCHMARK(BM_DeadlineAgenda38Days_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadlineAgenda38Days_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_DeadlineAgenda366Days_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeadlineAgenda366Days_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
}  // namespace pelmiran
