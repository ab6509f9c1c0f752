// verify_run_outbox_chain of one run with 100,000 events through the whole command function
// (opener cache hit, lock, read transaction, the record, every event row read, each payload
// parsed, its hashed object rebuilt and written, its hash compared) against bare SHA-256
// (libcrypto) over the same 100,000 hashed-object texts, prepared in memory beforehand. The
// log is built with the store's own event append in one transaction, as 99,999 updates
// would have left it. Both report the peak memory one call adds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "crypto/crypto.h"
#include "outbox_workspace.h"
#include "run_outbox/chain.h"
#include "run_outbox/commands.h"
#include "run_outbox/outbox_json.h"

namespace pelmiran {
namespace {

constexpr int kEvents = 100000;

Json update_payload(int i) {
    return {{"cloudRevision", i},
            {"errorReference", nullptr},
            {"progressCursor", "cursor-" + std::to_string(i)},
            {"resultHash", nullptr},
            {"retryIncremented", false}};
}

// run-1 with events 2 … kEvents appended after its creation event, at revision kEvents - 1.
struct LongRun : OutboxWorkspace {
    LongRun() {
        Database& db = connection->db;
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        for (int i = 1; i < kEvents; ++i) {
            const std::string key = "update-" + std::to_string(i);
            const Json payload = update_payload(i);
            const run_outbox::OutboxEventInput event{"run-1",
                                                     i,
                                                     "outbox.updated",
                                                     "corr-" + std::to_string(i),
                                                     "cause-" + std::to_string(i),
                                                     key,
                                                     kBenchDigest,
                                                     payload};
            if (!run_outbox::append_outbox_event(db, event).ok()) std::abort();
        }
        if (!db.exec("UPDATE run_outbox SET revision=" + std::to_string(kEvents - 1)).ok() ||
            !db.exec("COMMIT").ok())
            std::abort();
    }
};

LongRun& long_run() {
    static LongRun run;
    return run;
}

bool verify(LongRun& w) {
    auto answer =
        run_outbox::verify_run_outbox_chain(w.state, *w.keys, "main", w.folder, "run-1", "m1");
    return answer.ok() && answer.value();
}

void BM_RunOutboxVerifyChain_Ours(benchmark::State& st) {
    LongRun& w = long_run();
    if (!verify(w)) {
        st.SkipWithError("the chain did not verify");
        return;
    }
    for (auto _ : st) benchmark::DoNotOptimize(verify(w));
    st.counters["peak_KiB"] = peak_added_kib([&] { benchmark::DoNotOptimize(verify(w)); });
}
BENCHMARK(BM_RunOutboxVerifyChain_Ours)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RunOutboxVerifyChain_Baseline(benchmark::State& st) {
    // The texts the verification hashes, read back from the stored log the same way.
    LongRun& w = long_run();
    auto events =
        run_outbox::list_run_outbox_events(w.state, *w.keys, "main", w.folder, "run-1", "m1");
    if (!events.ok() || events.value().size() != static_cast<std::size_t>(kEvents)) {
        st.SkipWithError("the log could not be read");
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(kEvents);
    for (const Json& e : events.value()) {
        const auto& previous = e["previousHash"];
        std::string payload, text;
        if (!run_outbox::append_outbox_json(payload, e["payload"])) std::abort();
        run_outbox::append_outbox_event_hash_text(
            text,
            {"run-1", e["sequence"].get<std::int64_t>(), e["outboxRevision"].get<std::int64_t>(),
             e["eventType"].get_ref<const std::string&>(),
             e["correlationId"].get_ref<const std::string&>(),
             e["causationId"].get_ref<const std::string&>(),
             e["idempotencyKey"].get_ref<const std::string&>(),
             e["classification"].get_ref<const std::string&>(),
             previous.is_null()
                 ? std::nullopt
                 : std::optional<std::string_view>(previous.get_ref<const std::string&>())},
            payload);
        texts.push_back(std::move(text));
    }
    auto hash_all = [&] {
        for (const std::string& t : texts) benchmark::DoNotOptimize(sha256(t));
    };
    for (auto _ : st) hash_all();
    st.counters["peak_KiB"] = peak_added_kib(hash_all);
}
BENCHMARK(BM_RunOutboxVerifyChain_Baseline)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmiran
