// A full paginated scan of a 50,000-file tree (every page walks the whole tree to count it)
// against `find` listing the same tree.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/files/folder_scan.h"

namespace fs = std::filesystem;

namespace {

// 500 folders of 100 files, two levels deep, built once per run and removed at exit.
struct Tree {
    fs::path root;
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-scan-bench-XXXXXX").string();
        root = fs::canonical(::mkdtemp(tmpl.data()));
        for (int d = 0; d < 500; ++d) {
            const fs::path dir =
                root / ("group-" + std::to_string(d / 50)) / ("m" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f)
                std::ofstream(dir / ("doc" + std::to_string(f) + ".md")) << f;
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const Tree& tree() {
    static Tree t;
    return t;
}

void BM_FolderScan50k_Ours(benchmark::State& st) {
    const auto& t = tree();
    pelmiran::NativeState state;
    state.authorizations->approved["main"] = t.root.string();
    std::uint64_t entries = 0;
    for (auto _ : st) {
        state.limiter.buckets.clear();
        auto page = pelmiran::scan_directory_paginated(state, "main", t.root.string(), 0, 2000);
        if (!page) st.SkipWithError(page.error().c_str());
        entries = page.ok() ? (*page)["total_files"].get<std::uint64_t>() : 0;
        benchmark::DoNotOptimize(page);
    }
    st.counters["files"] = static_cast<double>(entries);
}
BENCHMARK(BM_FolderScan50k_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FolderScan50k_Baseline(benchmark::State& st) {
    const auto& t = tree();
    const std::string cmd = "find '" + t.root.string() + "' -maxdepth 12 -printf '%p %s %T@\\n'";
    std::uint64_t lines = 0;
    for (auto _ : st) {
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[1 << 16];
        lines = 0;
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            for (std::size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
        ::pclose(p);
    }
    st.counters["files"] = static_cast<double>(lines);
}
BENCHMARK(BM_FolderScan50k_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
