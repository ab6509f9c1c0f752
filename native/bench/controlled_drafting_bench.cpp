// controlledDraftingProposalPersist with a result of about 10 MiB (200 sections of 1.4 MB of
// clause text in all, 200 component receipts, and the bulk in assertions), through the
// artefact command function inside a transaction that is rolled back after each call, with a
// runtime key made at run time and injected as the process's trust bundle. The baselines,
// measured in the same run: SHA-256 of the same result bytes and a bare nlohmann parse of the
// result text. Time and peak resident memory are printed with their ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "../tests/support/drafting_fixture.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "crypto/crypto.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "repositories/handlers.h"

namespace pelmiran {
namespace {

using testing::DraftingFixture;
using testing::DraftingSet;

constexpr const char* kBase = "<p>The applicant &amp; his surety</p><p>Grounds follow</p>";

struct ProposalBench {
    BenchWorkspace w;
    DraftingFixture fixture;
    DraftingSet set;
    repositories::RepositoryCommand command;

    ProposalBench() {
        const std::string version = "artefact-version:base";
        const std::string sql =
            "INSERT INTO matters(id,name) VALUES('m1','State v. Rao');"
            "INSERT INTO artefacts(id,matter_id,kind,title) VALUES('draft','m1','legal-draft',"
            "'Bail application');"
            "INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,"
            "content_format,word_count,content_hash) VALUES('" +
            version + "','draft',1,'Bail application','" + kBase + "','html',7,'" +
            sha256_hex(kBase) + "');UPDATE artefacts SET current_version_id='" + version + "'";
        if (!w.db().exec(sql).ok()) std::abort();
        fixture.reset({"m1", "draft", version, kBase});
        controlled_drafting::set_trust_bundle_text_for_tests(
            testing::bundle_text({fixture.runtime.entry()}));

        // 200 sections of 5 clauses of 1,400 bytes: 1.4 MB of clause text, under the candidate's
        // limit once rendered; 21,000 assertions bring the result to about 10 MiB.
        const Json clause = fixture.result["sections"][0]["clauses"][0];
        Json sections = Json::array();
        for (int s = 0; s < 200; ++s) {
            Json clauses = Json::array();
            for (int c = 0; c < 5; ++c) {
                Json one = clause;
                one["clauseId"] = "c" + std::to_string(s) + "-" + std::to_string(c);
                one["text"] =
                    std::string(1'400, 'w')
                        .replace(0, 40, "The accused & the State " + std::to_string(s * 5 + c));
                clauses.push_back(std::move(one));
            }
            sections.push_back({{"sectionId", "s" + std::to_string(s)},
                                {"heading", "Ground"},
                                {"clauses", clauses}});
        }
        fixture.result["sections"] = std::move(sections);
        const Json assertion = fixture.result["assertions"][0];
        Json assertions = Json::array();
        for (int a = 0; a < 21'000; ++a) {
            Json one = assertion;
            one["assertionId"] = "a" + std::to_string(a);
            one["statement"] = "The recovery memo at page " + std::to_string(a) +
                               " records no independent witness to the seizure of the articles.";
            assertions.push_back(std::move(one));
        }
        fixture.result["assertions"] = std::move(assertions);
        set = fixture.make();
        fixture.write_outbox(w.db(), set);
        command = repositories::ControlledDraftingProposalPersist{
            "m1", fixture.desktop_request_id, set.task, set.result,
            wire::ByteList(set.result_bytes.begin(), set.result_bytes.end())};
    }

    void propose() {
        if (!w.db().exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto answer = repositories::handler_for(command)(w.db(), command);
        if (!answer.ok()) {
            std::fprintf(stderr, "%s\n", answer.error().text.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(answer.value().data);
        if (!w.db().exec("ROLLBACK").ok()) std::abort();
    }
};

template <class Fn>
double seconds(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ControlledDraftingProposal10MiB(benchmark::State& st) {
    ProposalBench b;
    const std::string& text = b.set.result_bytes;
    double ours = 0, hash = 0, parse = 0;
    std::int64_t runs = 0;
    for (auto _ : st) {
        ours += seconds([&] { b.propose(); });
        st.PauseTiming();
        hash += seconds([&] { benchmark::DoNotOptimize(sha256_hex(text)); });
        parse += seconds([&] { benchmark::DoNotOptimize(Json::parse(text)); });
        ++runs;
        st.ResumeTiming();
    }
    const double ours_peak = peak_added_kib([&] { b.propose(); });
    const double parse_peak = peak_added_kib([&] { benchmark::DoNotOptimize(Json::parse(text)); });
    controlled_drafting::clear_trust_bundle_text_for_tests();

    st.counters["result_mib"] = double(text.size()) / (1 << 20);
    st.counters["ours_ms"] = ours / runs * 1e3;
    st.counters["sha256_ms"] = hash / runs * 1e3;
    st.counters["parse_ms"] = parse / runs * 1e3;
    st.counters["time_ratio"] = ours / (hash + parse);  // goal <= 10
    st.counters["ours_peak_mb"] = ours_peak * 1024 / 1e6;
    st.counters["parse_peak_mb"] = parse_peak * 1024 / 1e6;
    st.counters["rss_ratio"] = ours_peak / parse_peak;  // goal <= 4
}
BENCHMARK(BM_ControlledDraftingProposal10MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pelmiran
