#pragma once
// What several benchmarks share: the 95th percentile of per-call times as a counter, and the
// peak resident memory one call adds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pelmiran {

inline void report_p95(benchmark::State& st, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    st.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(const char* key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

// Peak resident memory added by one call of fn in this process, in KiB: the high-water mark
// is reset to the current size first (clear_refs 5), so earlier peaks do not count.
template <class Fn>
double peak_added_kib(Fn&& fn) {
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long base = status_kib("VmRSS");
    fn();
    return static_cast<double>(status_kib("VmHWM") - base);
}

}  // namespace pelmiran
