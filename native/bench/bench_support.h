#pragma once
// What several benchmarks share: the 95th percentile of per-call times as a counter, and the
// peak resident memory one call adds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlcipher/sqlite3.h>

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

// Steps a prepared statement to its end reading every column as its stored type (texts
// touched through their bytes), then resets it: what any reader of the rows has to do at the
// least. Answers a figure of the bytes read, so the reads cannot be left out.
inline std::size_t step_reading_every_column(sqlite3_stmt* stmt) {
    std::size_t bytes = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
                    break;
                case SQLITE_FLOAT:
                    bytes += sqlite3_column_double(stmt, c) > 0;
                    break;
                case SQLITE_TEXT:
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) +
                             (sqlite3_column_text(stmt, c) != nullptr);
                    break;
                default:
                    break;
            }
        }
    }
    sqlite3_reset(stmt);
    return bytes;
}

}  // namespace pelmiran
