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

constexpr std::size_t kMatterListKind = 1;

// `count` matters, each with its revision row, their last changes spread over two years so
// the list's order is not the order of insertion.
struct MatterWorkspace : BenchWorkspace {
    explicit MatterWorkspace(int count) {
        Database& db = connection->db;
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto matter = db.prepare(
            "INSERT INTO matters (id, name, client_name, court, case_number, category, "
            "opposing_counsel, judge_notes, created_at, updated_at) VALUES (?1, ?2, 'R. Kulkarni', "
            "'Sessions Court, Pune', ?3, 'Criminal', 'APP', 'Bail granted; next date for "
            "arguments', '2024-01-01 09:00:00', ?4)");
        auto revision = db.prepare(
            "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES ('matter', ?1, "
            "?2)");
        if (!matter.ok() || !revision.ok()) std::abort();
        for (int i = 0; i < count; ++i) {
            const std::string id = "matter-" + std::to_string(i);
            const int day = (i * 7919) % 730;
            const std::string updated = "20" + std::to_string(23 + day / 365) + "-" +
                                        std::string(day % 365 / 31 < 9 ? "0" : "") +
                                        std::to_string(day % 365 / 31 + 1) + "-" +
                                        std::string(day % 28 < 9 ? "0" : "") +
                                        std::to_string(day % 28 + 1) + " 10:00:00";
            auto& m = matter.value();
            (void)m.bind_text(1, id), (void)m.bind_text(2, "State v. Accused " + std::to_string(i));
            (void)m.bind_text(3, "CRA " + std::to_string(i) + "/2024");
            (void)m.bind_text(4, updated);
            if (!m.run().ok()) std::abort();
            m.reset();
            auto& r = revision.value();
            (void)r.bind_text(1, id), (void)r.bind_int64(2, i % 50);
            if (!r.run().ok()) std::abort();
            r.reset();
        }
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
    const std::string line =
        with_bound_texts(repositories::queries::kind_statement(kMatterListKind), {}) + " ";
    // About 50,000 matters a timed line.
    const int reps = count >= 50000 ? 1 : 50000 / count;
    run_in_sqlcipher_shell(st, workspace(count), {{}, [line](int) { return line; }, reps, 5});
}

BENCHMARK(BM_QueryMatterListScale_Ours)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_QueryMatterListScale_Independent)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace pelmiran
