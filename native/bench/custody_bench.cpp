// Hashing a 1 GiB file against openssl dgst and sha256sum on the same file, and the private staging
// copy (one pass: read, hash, write, sync) against cp + sha256sum + sync of the copy. The staging
// copy's peak resident memory is reported at 64 MiB and 1 GiB: one fixed buffer, so the two
// should not differ.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document_foundation/operations/shared.h"

namespace fs = std::filesystem;
using namespace pelmiran::document_foundation;

namespace {

// One instance serves every benchmark in the process. The staging copies are written into the same
// folder, so source and copy share a file system and the destructor clears whatever is left.
struct Inputs {
    fs::path folder;
    Inputs() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-custody-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        write(folder / "64mib.bin", std::size_t{64} << 20);
        write(folder / "1gib.bin", std::size_t{1} << 30);
    }
    ~Inputs() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Writes whole blocks of 1 MiB (131,072 words of 8 bytes), so the size must be a multiple of 1
    // MiB: 64 MiB takes 64 passes. The fixed seed gives the same contents in every run.
    static void write(const fs::path& path, std::size_t size) {
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block((std::size_t{1} << 20) / 8);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (std::size_t done = 0; done < size; done += block.size() * 8) {
            // Refilled for each block from the running generator, so the file is not one block
            // repeated.
            for (auto& word : block) word = rng();
            if (::write(fd, block.data(), block.size() * 8) < 0) break;
        }
        ::close(fd);
    }
    // Takes the size in MiB as the benchmarks' arguments give it; every value other than 64
    // selects the 1 GiB file.
    fs::path file(std::int64_t mib) const {
        return folder / (mib == 64 ? "64mib.bin" : "1gib.bin");
    }
};

// The first call writes both files. The benchmarks call it before their timed loops, so that cost
// stays out of the results.
const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// A non-zero exit status marks the benchmark as failed, so a broken command is not reported as a
// fast one. The time includes starting the shell and the tool.
void shell(const std::string& command, benchmark::State& st) {
    if (std::system(command.c_str()) != 0) st.SkipWithError(("failed: " + command).c_str());
}

void BM_HashFile1GiB_Ours(benchmark::State& st) {
    const fs::path file = inputs().file(1024);
    for (auto _ : st) {
        auto hash = hash_file_sha256(file);
        if (!hash.ok()) st.SkipWithError(hash.error().c_str());
        benchmark::DoNotOptimize(hash);
    }
    st.SetBytesProcessed(st.iterations() * (std::int64_t{1} << 30));
}
BENCHMARK(BM_HashFile1GiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stronger of the two command-line hashers here is the baseline (OpenSSL's, with the same
// SHA extensions we use); coreutils' sha256sum is printed beside it.
void BM_HashFile1GiB_Baseline(benchmark::State& st) {
    const fs::path file = inputs().file(1024);
    for (auto _ : st) shell("openssl dgst -sha256 '" + file.string() + "' > /dev/null", st);
    st.SetBytesProcessed(st.iterations() * (std::int64_t{1} << 30));
}
BENCHMARK(BM_HashFile1GiB_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HashFile1GiB_Sha256sum(benchmark::State& st) {
    const fs::path file = inputs().file(1024);
    for (auto _ : st) shell("sha256sum '" + file.string() + "' > /dev/null", st);
    st.SetBytesProcessed(st.iterations() * (std::int64_t{1} << 30));
}
BENCHMARK(BM_HashFile1GiB_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StageCopy_Ours(benchmark::State& st) {
    const fs::path file = inputs().file(st.range(0));
    const fs::path staging = inputs().folder / "staging.part";
    double peak = 0;
    for (auto _ : st) {
        // Keeps the largest figure over the iterations. The measuring wrapper sits inside the
        // timed region, so its own cost counts towards our time.
        peak = std::max(peak, pelmiran::peak_added_kib([&] {
                            auto staged = stage_private_copy(file, staging);
                            if (!staged.ok()) st.SkipWithError(staged.error().c_str());
                        }));
        // The copy is removed off the clock, and each iteration starts with no staging file
        // present.
        st.PauseTiming();
        fs::remove(staging);
        st.ResumeTiming();
    }
    st.counters["peak_added_kib"] = peak;
    // The argument is in MiB, so the shift turns it into bytes: 64 << 20 is 67,108,864.
    st.SetBytesProcessed(st.iterations() * (st.range(0) << 20));
}
BENCHMARK(BM_StageCopy_Ours)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StageCopy_Baseline(benchmark::State& st) {
    const fs::path file = inputs().file(st.range(0));
    const std::string copy = (inputs().folder / "copy.bin").string();
    for (auto _ : st) {
        // Chained with && so that a failure at any step fails the whole command. Given a path,
        // sync flushes that copy rather than every file system.
        shell("cp '" + file.string() + "' '" + copy + "' && sha256sum '" + copy +
                  "' > /dev/null && sync '" + copy + "'",
              st);
        st.PauseTiming();
        fs::remove(copy);
        st.ResumeTiming();
    }
    st.SetBytesProcessed(st.iterations() * (st.range(0) << 20));
}
BENCHMARK(BM_StageCopy_Baseline)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
