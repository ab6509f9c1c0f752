#pragma once
// The _Ours half of a query benchmark: the query through run_repository_query to its answer
// text, from a warm page cache; then one answer through the command function, from the
// envelope to the text, whose added peak memory is reported against the text's length.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "bench_workspace.h"
#include "repositories/queries/executor.h"

namespace pelmiran {

// matterList's statement with the order of its answer, which the executor sorts itself after
// reading the rows: what reading them in that order from SQLite takes.
inline std::string matter_list_in_order_statement() {
    return repositories::queries::kind_statement(
               repositories::RepositoryQuery(repositories::MatterList{}).index()) +
           " ORDER BY m.updated_at DESC, m.id";
}

inline void run_query_ours(benchmark::State& st, BenchWorkspace& w,
                           const repositories::RepositoryQuery& query) {
    std::size_t bytes = 0;
    (void)repositories::run_repository_query(*w.connection, query);
    for (auto _ : st) {
        auto answer = repositories::run_repository_query(*w.connection, query);
        if (!answer.ok()) {
            st.SkipWithError("query failed");
            return;
        }
        bytes = answer.value().size();
        benchmark::DoNotOptimize(answer.value().data());
    }
    repositories::QueryEnvelope envelope{1, query};
    const double peak = peak_added_kib([&] {
        auto answer =
            execute_repository_query(w.state, bench_key_store(), "main", w.folder, envelope);
        if (!answer.ok()) std::abort();
        benchmark::DoNotOptimize(answer.value().data());
    });
    st.counters["answer_KiB"] = static_cast<double>(bytes) / 1024.0;
    st.counters["peak_over_text"] = peak / (static_cast<double>(bytes) / 1024.0);
}

}  // namespace pelmiran
