#pragma once
// What several benchmarks share: the 95th percentile of per-call times as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace pelmiran {

inline void report_p95(benchmark::State& st, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    st.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

}  // namespace pelmiran
