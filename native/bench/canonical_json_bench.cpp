// Canonical bytes of a ~1 MB mixed document against the JSON library's own compact writer.
#include <benchmark/benchmark.h>

#include <random>

#include "json/canonical.h"

namespace {

// The generator has the fixed seed 7, so each run builds the same 6,000 entries. The braces
// evaluate left to right, so within an entry the draw for the id comes before the one for the
// score; adding or moving a draw changes each value after it.
pelmiran::Json mixed_document() {
    std::mt19937_64 rng(7);
    pelmiran::Json doc = pelmiran::Json::object();
    pelmiran::Json items = pelmiran::Json::array();
    for (int i = 0; i < 6000; ++i) {
        pelmiran::Json item = {
            {"id", "entry:" + std::to_string(rng())},
            {"ordinal", static_cast<std::int64_t>(i)},
            {"score", static_cast<double>(rng() % 100000) / 977.0},
            {"text", "Section 482 of the BNSS, paragraph \"" + std::to_string(i) + "\"\n\ttab"},
            {"flags", {true, false, nullptr}},
            {"nested", {{"zeta", i * 3}, {"alpha", "\xc3\xa9t\xc3\xa9"}, {"mid", 1e-7 * i}}},
        };
        items.push_back(std::move(item));
    }
    doc["items"] = std::move(items);
    doc["title"] = "Writ petition";
    return doc;
}

const pelmiran::Json& document() {
    // Built on the first call and kept for the process. Both benchmarks call this before their
    // loops, so the build is not timed and they write the same document.
    static const pelmiran::Json doc = mixed_document();
    return doc;
}

void BM_CanonicalJson_Ours(benchmark::State& state) {
    const auto& doc = document();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = pelmiran::canonical_json_bytes(doc);
        bytes = out.value().size();
        benchmark::DoNotOptimize(out);
    }
    // The size of the last output stands for each iteration, which holds because the document
    // never changes.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CanonicalJson_Ours)->Unit(benchmark::kMillisecond);

void BM_CanonicalJson_Baseline(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        auto out = doc.dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CanonicalJson_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
