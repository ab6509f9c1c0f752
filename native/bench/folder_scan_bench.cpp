// The first page of a paginated scan of a 50,000-file tree (which walks the whole tree to count
// it) against `find` listing the same tree; and a page of paging the whole tree in pages of
// 2,000 (the later pages served from the first page's walk, named by its scan_id), the whole
// paging's time over its number of pages, against the same `find`.
#include <benchmark/benchmark.h>

#include <chrono>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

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

void BM_FolderScan50kPage_Ours(benchmark::State& st) {
    const auto& t = tree();
    pelmiran::NativeState state;
    state.authorizations->approved["main"] = t.root.string();
    std::uint64_t pages = 0, entries = 0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t cursor = 0;
        std::string scan_id;
        pages = entries = 0;
        for (;;) {
            state.limiter.buckets.clear();
            auto page = pelmiran::scan_directory_paginated(
                state, "main", t.root.string(), cursor, 2000,
                scan_id.empty() ? std::nullopt : std::optional<std::string_view>(scan_id));
            if (!page) {
                st.SkipWithError(page.error().c_str());
                return;
            }
            ++pages;
            entries += (*page)["entries"].size();
            if (!(*page)["has_more"].get<bool>()) break;
            cursor = (*page)["next_cursor"].get<std::uint64_t>();
            scan_id = (*page)["scan_id"].get<std::string>();
        }
        st.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(pages));
    }
    st.counters["pages"] = static_cast<double>(pages);
    st.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_FolderScan50kPage_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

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

void BM_FolderScan50kPage_Baseline(benchmark::State& st) {
    BM_FolderScan50k_Baseline(st);
}
BENCHMARK(BM_FolderScan50kPage_Baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
