// Large artefact versions: artefactVersionSave with 1,500,000 bytes of content and
// matterIntelligenceBundlePersist with 10 MiB, each through the artefact command function in
// one transaction (checks, lookups, numbering, word count, hash, metadata text, the version
// row and the artefact update; for the bundle also its review and bundle rows), against raw
// SQLCipher inserting the same version row with an OpenSSL SHA-256 of the content, on a
// workspace opened by the application's opener with the same settings.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "bench_workspace.h"
#include "crypto/crypto.h"
#include "repositories/handlers.h"

namespace pelmiran {
namespace {

constexpr std::size_t kVersionBytes = 1'500'000;
constexpr std::size_t kBundleBytes = 10'485'760;
constexpr int kVersionSaves = 40;
constexpr int kBundles = 12;

// Legal prose of exactly `bytes` bytes, mostly ASCII with some Devanagari, as a drafted
// pleading would be.
std::string prose(std::size_t bytes) {
    const std::string sentence =
        "The petitioner submits that the order of the learned Magistrate under "
        "\u0927\u093e\u0930\u093e 483 is unsustainable. ";
    std::string out;
    out.reserve(bytes + sentence.size());
    while (out.size() + sentence.size() <= bytes) out += sentence;
    out.append(bytes - out.size(), 'x');
    return out;
}

struct ArtefactWorkspace : BenchWorkspace {
    ArtefactWorkspace() {
        if (!db().exec("INSERT INTO matters (id, name) VALUES ('m1', 'State v. Rao');"
                       "INSERT INTO artefacts (id, matter_id, kind, title) VALUES "
                       "('draft', 'm1', 'legal-draft', 'Plaint')")
                 .ok())
            std::abort();
    }
    void in_transaction(const repositories::RepositoryCommand& command) {
        if (!db().exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto answer = repositories::handler_for(command)(db(), command);
        if (!answer.ok()) std::abort();
        benchmark::DoNotOptimize(answer.value().data);
        if (!db().exec("COMMIT").ok()) std::abort();
    }
};

// The same version row with prepared statements and an OpenSSL digest of the content.
void raw_insert(Database& db, Statement& insert, const std::string& id, int number,
                const std::string& content, const char* format) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr))
        std::abort();
    if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
    if (!insert
             .bind_all(id, "draft", number, "Plaint", content, format, 0, hex_lower(digest, length),
                       "{}")
             .ok() ||
        !insert.run().ok())
        std::abort();
    insert.reset();
    if (!db.exec("COMMIT").ok()) std::abort();
}

constexpr const char* kRawInsert =
    "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,content_format,"
    "word_count,content_hash,metadata_json,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,NULL)";

void BM_ArtefactVersionSave1500000_Ours(benchmark::State& st) {
    ArtefactWorkspace w;
    const repositories::RepositoryCommand command =
        repositories::ArtefactVersionSave{"m1",
                                          "draft",
                                          "Plaint, revised",
                                          prose(kVersionBytes),
                                          "html",
                                          Json{{"source", "pad"}, {"autosave", false}},
                                          "advocate"};
    for (auto _ : st) w.in_transaction(command);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kVersionBytes));
}
BENCHMARK(BM_ArtefactVersionSave1500000_Ours)
    ->Iterations(kVersionSaves)
    ->Unit(benchmark::kMillisecond);

void BM_ArtefactVersionSave1500000_Baseline(benchmark::State& st) {
    ArtefactWorkspace w;
    const std::string content = prose(kVersionBytes);
    auto insert = w.db().prepare(kRawInsert);
    if (!insert.ok()) std::abort();
    int number = 0;
    for (auto _ : st) {
        ++number;
        raw_insert(w.db(), insert.value(), "v" + std::to_string(number), number, content, "html");
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kVersionBytes));
}
BENCHMARK(BM_ArtefactVersionSave1500000_Baseline)
    ->Iterations(kVersionSaves)
    ->Unit(benchmark::kMillisecond);

void BM_MatterIntelligenceBundle10MiB_Ours(benchmark::State& st) {
    ArtefactWorkspace w;
    repositories::MatterIntelligenceBundlePersist bundle{
        "m1", "", "Matter intelligence", prose(kBundleBytes), Json::object(), std::nullopt};
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const std::string digest = "sha256:" + sha256_hex(std::to_string(++n));
        bundle.bundle_digest = digest;
        bundle.metadata = {{"bundleDigest", digest}, {"components", Json::array()}};
        const repositories::RepositoryCommand command = bundle;
        st.ResumeTiming();
        w.in_transaction(command);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBundleBytes));
}
BENCHMARK(BM_MatterIntelligenceBundle10MiB_Ours)
    ->Iterations(kBundles)
    ->Unit(benchmark::kMillisecond);

void BM_MatterIntelligenceBundle10MiB_Baseline(benchmark::State& st) {
    ArtefactWorkspace w;
    const std::string content = prose(kBundleBytes);
    auto insert = w.db().prepare(kRawInsert);
    if (!insert.ok()) std::abort();
    int number = 0;
    for (auto _ : st) {
        ++number;
        raw_insert(w.db(), insert.value(), "v" + std::to_string(number), number, content, "text");
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kBundleBytes));
}
BENCHMARK(BM_MatterIntelligenceBundle10MiB_Baseline)
    ->Iterations(kBundles)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmiran
