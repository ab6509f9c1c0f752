// verify_run_outbox_chain of one run with 100,000 events through the whole command function
// (opener cache hit, lock, read transaction, the record, every event row read from the
// encrypted file, its hashed object written, its hash compared) against bare SHA-256
// (libcrypto) over the same 100,000 hashed-object texts, prepared in memory beforehand, and
// against that hashing plus the sqlcipher shell reading the same rows in a process of its
// own. The log is built with the store's own event append in one transaction, as 99,999
// updates would have left it. The in-process pair reports the peak memory one call adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crypto/crypto.h"
#include "outbox_workspace.h"
#include "run_outbox/chain.h"
#include "run_outbox/commands.h"
#include "run_outbox/outbox_json.h"
#include "shell_baseline.h"
#include "workspace/identity.h"
#include "workspace/keys.h"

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

// The texts the verification hashes, rebuilt from the stored log as its listing reads it.
std::vector<std::string> hashed_texts(const Json& events) {
    std::vector<std::string> texts;
    texts.reserve(events.size());
    for (const Json& e : events) {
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
    return texts;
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
    const std::vector<std::string> texts = hashed_texts(events.value());
    auto hash_all = [&] {
        for (const std::string& t : texts) benchmark::DoNotOptimize(sha256(t));
    };
    for (auto _ : st) hash_all();
    st.counters["peak_KiB"] = peak_added_kib(hash_all);
}
BENCHMARK(BM_RunOutboxVerifyChain_Baseline)->Iterations(5)->Unit(benchmark::kMillisecond);

// Where the verification's time goes that hashing cannot remove: the same rows read through
// the same connection and query in one read transaction, every hashed column fetched as the
// verification fetches it, nothing written or hashed. Printed beside the pair, with no goal of its
// own.
void BM_RunOutboxVerifyChain_ReadOnly(benchmark::State& st) {
    LongRun& w = long_run();
    Database& db = w.connection->db;
    auto read_all = [&]() -> std::int64_t {
        if (!db.exec("BEGIN DEFERRED").ok()) std::abort();
        auto stmt = db.cached(
            "SELECT sequence,outbox_revision,event_type,correlation_id,causation_id,"
            "idempotency_key,classification,payload_json,previous_hash,event_hash FROM "
            "run_outbox_events WHERE desktop_request_id=?1 ORDER BY sequence");
        if (!stmt.ok()) std::abort();
        Statement& s = *stmt.value();
        if (!s.bind_text(1, "run-1").ok()) std::abort();
        std::int64_t touched = 0;
        for (;;) {
            auto row = s.step();
            if (!row.ok()) std::abort();
            if (!row.value()) break;
            touched += sqlite3_column_int64(s.raw(), 0) + sqlite3_column_int64(s.raw(), 1);
            for (int c = 2; c < 10; ++c) {
                const auto* text = sqlite3_column_text(s.raw(), c);
                const int n = sqlite3_column_bytes(s.raw(), c);
                for (int i = 0; i < n; i += 64) touched += text[i];
            }
        }
        s.reset();
        if (!db.exec("COMMIT").ok()) std::abort();
        return touched;
    };
    for (auto _ : st) benchmark::DoNotOptimize(read_all());
}
BENCHMARK(BM_RunOutboxVerifyChain_ReadOnly)->Iterations(5)->Unit(benchmark::kMillisecond);

// The hash-only baseline reads nothing from the encrypted file, which the verification must.
// This one adds that read: the sqlcipher shell, in a process of its own, stepping the rows
// the verification reads (the same index, in sequence order) and touching every byte of
// every column it hashes, plus the bare SHA-256 of the same texts as above, timed here.
void BM_RunOutboxVerifyChain_Independent(benchmark::State& st) {
    LongRun& w = long_run();
    auto key = load_workspace_key(*w.keys, w.folder);
    if (!key.ok() || !key.value()) std::abort();
    const std::string read =
        "SELECT sum(sequence + outbox_revision + length(event_type) + length(correlation_id) + "
        "length(causation_id) + length(idempotency_key) + length(classification) + "
        "length(payload_json) + coalesce(length(previous_hash), 0) + length(event_hash)) FROM "
        "run_outbox_events WHERE desktop_request_id = 'run-1'; ";
    auto seconds =
        sqlcipher_shell_line_seconds(std::filesystem::path(w.folder) / kWorkspaceDatabaseName,
                                     *key.value(), {{}, [read](int) { return read; }, 1, 5});
    auto events =
        run_outbox::list_run_outbox_events(w.state, *w.keys, "main", w.folder, "run-1", "m1");
    if (!seconds || !events.ok()) {
        st.SkipWithError("the sqlcipher shell is missing or failed");
        for (auto _ : st) {
        }
        return;
    }
    const std::vector<std::string> texts = hashed_texts(events.value());
    std::size_t i = 0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& t : texts) benchmark::DoNotOptimize(sha256(t));
        const std::chrono::duration<double> hashing = std::chrono::steady_clock::now() - start;
        st.SetIterationTime((*seconds)[i++ % seconds->size()] + hashing.count());
    }
}
BENCHMARK(BM_RunOutboxVerifyChain_Independent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace pelmiran
