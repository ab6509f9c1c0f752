// matterList over 10,000, 30,000 and 100,000 matters, each through run_repository_query to its
// answer text and, beside it, its own SELECT in the sqlcipher shell in a process of its own.
// The list should cost the same per matter at every size: scripts/bench writes the 100,000
// figure per matter over the 10,000 one as the list's linearity.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_query.h"
#include "bench_workspace.h"
#include "repositories/queries/executor.h"
#include "shell_baseline.h"

namespace pelmiran {
namespace {

// `count` matters, each with its revision row, their last changes spread over two years so
// the list's order is not the order of insertion.
struct MatterWorkspace : BenchWorkspace {
    explicit MatterWorkspace(int count) {
        Database& db = connection->db;
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        insert_bench_matters(db, count, [](int i) {
            const int day = (i * 7919) % 730;
            return "20" + std::to_string(23 + day / 365) + "-" +
                   std::string(day % 365 / 31 < 9 ? "0" : "") + std::to_string(day % 365 / 31 + 1) +
                   "-" + std::string(day % 28 < 9 ? "0" : "") + std::to_string(day % 28 + 1) +
                   " 10:00:00";
        });
        if (!db.exec("COMMIT").ok()) std::abort();
    }
};

MatterWorkspace& workspace(int count) {
    static std::map<int, std::unique_ptr<MatterWorkspace>> made;
    auto& w = made[count];
    if (!w) w = std::make_unique<MatterWorkspace>(count);
    return *w;
}

void BM_QueryMatterListScale_Ours(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    run_query_ours(st, workspace(count), repositories::MatterList{});
    st.counters["us_per_matter"] = benchmark::Counter(
        count * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_QueryMatterListScale_Independent(benchmark::State& st) {
    const int count = static_cast<int>(st.range(0));
    const std::string line = with_bound_texts(matter_list_in_order_statement(), {}) + " ";
    // About 50,000 matters a timed line.
    const int reps = count >= 50000 ? 1 : 50000 / count;
    run_in_sqlcipher_shell(st, workspace(count), {{}, [line](int) { return line; }, reps, 5});
}

// Each size is run several times and counts by its median run (scripts/bench), so one run
// slowed by a busy machine moves neither the linearity nor the comparison with the shell.
BENCHMARK(BM_QueryMatterListScale_Ours)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QueryMatterListScale_Independent)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pelmiran
