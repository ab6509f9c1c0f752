// The document store's consistency check over 2,000 custody files totalling 1 GB (500,000
// bytes each), every one a finalized version of a healthy store, against hashing the same tree
// with `find .pelmiran/documents -type f -exec sha256sum {} +`. The check also reads every
// version row, walks the tree for orphans and runs the index and journal counts; the pair's
// ratio is what all of that costs beside the hashing. A second pair at 50,000 bytes per file
// (100 MB) weighs the per-file work. Both sides run on a warm page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_workspace.h"
#include "crypto/crypto.h"
#include "db/sqlite.h"
#include "document_foundation/operations/consistency.h"
#include "document_foundation/operations/shared.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using namespace document_foundation;

constexpr int kFiles = 2000;

struct CustodyTree {
    BenchWorkspace ws;
    fs::path folder;

    explicit CustodyTree(std::size_t file_bytes) : folder(ws.folder) {
        std::mt19937_64 rng(11);
        std::vector<std::uint64_t> words((file_bytes + 7) / 8);
        for (auto& w : words) w = rng();
        std::string bytes(reinterpret_cast<const char*>(words.data()), file_bytes);
        std::string sql = "BEGIN; INSERT INTO matters(id,name) VALUES('m1','State v. Rao');";
        for (int i = 0; i < kFiles; ++i) {
            // Every file differs from the others in its first bytes.
            const std::string tag = std::to_string(i) + ":";
            bytes.replace(0, tag.size(), tag);
            const std::string hash = sha256_hex(bytes);
            const std::string custody = custody_relative_path("m1", hash, "bin");
            if (!create_custody_folder(folder, custody).ok()) std::abort();
            const int fd = ::open((folder / custody).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 ||
                ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                std::abort();
            ::close(fd);
            const std::string n = std::to_string(i), size = std::to_string(file_bytes);
            sql +=
                "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint,"
                "needs_ocr,kind,created_at,lifecycle_state) VALUES('d" +
                n + "','m1','" + custody + "','f" + n + ".bin','bin'," + size + ",'" + hash +
                "',0,'source',datetime('now','utc'),'active');"
                "INSERT INTO document_versions(id,document_id,version_number,path,name,"
                "extension,size_bytes,fingerprint,mime_type,needs_ocr,created_at,source_hash,"
                "custody_path,lifecycle_state,extraction_state,extraction_quality,"
                "quality_report_json,finalized_at) VALUES('v" +
                n + "','d" + n + "',1,'" + custody + "','f" + n + ".bin','bin'," + size + ",'" +
                hash + "','application/octet-stream',0,datetime('now','utc'),'" + hash + "','" +
                custody + "','active','pending','pending','{}',datetime('now','utc'));";
        }
        if (!ws.db().exec(sql + "COMMIT;").ok()) std::abort();
        // A healthy store, checked once (which also warms the page cache for both sides).
        auto report = check_document_consistency(ws.db(), folder);
        if (!report.ok() || !report->problems.empty()) std::abort();
    }
};

CustodyTree& tree(std::size_t file_bytes) {
    static std::map<std::size_t, std::unique_ptr<CustodyTree>> trees;
    auto& slot = trees[file_bytes];
    if (!slot) slot = std::make_unique<CustodyTree>(file_bytes);
    return *slot;
}

void BM_DocumentConsistency_Ours(benchmark::State& st) {
    CustodyTree& t = tree(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        auto report = check_document_consistency(t.ws.db(), t.folder);
        if (!report.ok() || !report->problems.empty()) st.SkipWithError("check failed");
        benchmark::DoNotOptimize(report);
    }
    st.SetBytesProcessed(st.iterations() * kFiles * st.range(0));
}
BENCHMARK(BM_DocumentConsistency_Ours)
    ->Arg(500000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DocumentConsistency_Baseline(benchmark::State& st) {
    CustodyTree& t = tree(static_cast<std::size_t>(st.range(0)));
    const std::string command = "find '" + (t.folder / kDocumentsFolder).string() +
                                "' -type f -exec sha256sum {} + > /dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) st.SkipWithError("find/sha256sum failed");
    st.SetBytesProcessed(st.iterations() * kFiles * st.range(0));
}
BENCHMARK(BM_DocumentConsistency_Baseline)
    ->Arg(500000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace pelmiran
