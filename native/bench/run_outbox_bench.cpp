// update_run_outbox through the whole command function (opener cache hit, strict input read,
// command hash, IMMEDIATE transaction, replay look-up, snapshot read, row update, event append
// with its hash, commit) against raw SQLCipher writing the same rows (the run's UPDATE and the
// event INSERT with hashes computed beforehand) in one transaction each, on a workspace
// opened with the same settings. Each benchmark runs 10,000 updates of one run and reports
// the 95th percentile of one update.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "outbox_workspace.h"
#include "run_outbox/commands.h"
#include "run_outbox/outbox_json.h"

namespace pelmiran {
namespace {

using Clock = std::chrono::steady_clock;

// Also the fixed iteration count of both benchmarks, which keeps inputs[i++] and rows[i] in range:
// a registration with more iterations than this would index past the prepared vectors.
constexpr int kUpdates = 10000;

// Input for update i, counted from 0. The expected revision is i because the updates before it
// have raised the run from 0 to i, so the inputs only work in order and on a fresh workspace. The
// idempotency key differs for each i, so no update repeats an earlier one's key.
Json update_input(int i) {
    return {{"desktopRequestId", "run-1"},
            {"matterId", "m1"},
            {"expectedRevision", i},
            {"correlationId", "corr-" + std::to_string(i)},
            {"causationId", "cause-" + std::to_string(i)},
            {"idempotencyKey", "update-" + std::to_string(i)},
            {"cloudState", "running"},
            {"cloudRevision", i},
            {"progressCursor", "cursor-" + std::to_string(i)},
            {"incrementRetry", false}};
}

void BM_RunOutboxUpdate_Ours(benchmark::State& st) {
    // A workspace of its own, so the run starts at revision 0 as input 0 expects.
    OutboxWorkspace w;
    std::vector<Json> inputs;
    inputs.reserve(kUpdates);
    // Building the inputs stays outside the clock; reading them strictly is part of the command
    // and is timed.
    for (int i = 0; i < kUpdates; ++i) inputs.push_back(update_input(i));
    std::vector<double> micros;
    micros.reserve(kUpdates);
    int i = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        auto input = run_outbox::read_update_run_outbox(inputs[i++]);
        if (!input.ok()) std::abort();
        auto answer =
            run_outbox::update_run_outbox(w.state, *w.keys, "main", w.folder, input.value());
        // SkipWithError does not leave the loop by itself, hence the break. Going on would be
        // pointless too, as later inputs expect the revision this update should have produced.
        if (!answer.ok()) {
            st.SkipWithError("update failed");
            break;
        }
        // Writing the answer as JSON text counts towards the update's time; DoNotOptimize keeps
        // the compiler from dropping the unused text.
        benchmark::DoNotOptimize(json_text(run_outbox::outbox_write_result_json(answer.value())));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p95(st, micros);
}
BENCHMARK(BM_RunOutboxUpdate_Ours)->Iterations(kUpdates)->Unit(benchmark::kMicrosecond);

void BM_RunOutboxUpdate_Baseline(benchmark::State& st) {
    OutboxWorkspace w;
    Database& db = w.connection->db;
    // Both statements are prepared once and reused, so the timed loop pays for binding and
    // stepping but not for parsing SQL.
    auto update = db.prepare(
        "UPDATE run_outbox SET revision=?2,cloud_state=?3,cloud_revision=?4,progress_cursor=?5,"
        "next_attempt_at=NULL,updated_at=datetime('now','utc') WHERE desktop_request_id=?1");
    auto insert = db.prepare(
        "INSERT INTO "
        "run_outbox_events(desktop_request_id,sequence,event_id,outbox_revision,event_type,"
        "correlation_id,causation_id,idempotency_key,command_hash,classification,payload_json,"
        "previous_hash,"
        "event_hash)VALUES(?1,?2,?3,?4,'outbox.updated',?5,?6,?7,?8,'confidential-reference',?9,?"
        "10,?11)");
    if (!update.ok() || !insert.ok()) std::abort();
    // Payload texts and hashes computed beforehand: the baseline only writes.
    struct Row {
        std::string payload, previous, hash, command;
    };
    std::vector<Row> rows(kUpdates);
    // The chain starts from the hash of the run's creation event, the row already in the log
    // before the loop.
    std::string previous = *db.query_text("SELECT event_hash FROM run_outbox_events").value();
    for (int i = 0; i < kUpdates; ++i) {
        const Json payload = {{"cloudRevision", i},
                              {"errorReference", nullptr},
                              {"progressCursor", "cursor-" + std::to_string(i)},
                              {"resultHash", nullptr},
                              {"retryIncremented", false}};
        rows[i].payload = run_outbox::outbox_json_text(payload, 4096).value();
        // Each row carries the hash of the one before: row 0 points at the creation event, row 1
        // at row 0's hash.
        rows[i].previous = previous;
        rows[i].hash = run_outbox::outbox_bytes_digest(rows[i].payload + std::to_string(i));
        rows[i].command = run_outbox::outbox_bytes_digest(std::to_string(i));
        previous = rows[i].hash;
    }
    std::vector<double> micros;
    micros.reserve(kUpdates);
    int i = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        // IMMEDIATE takes the write lock at the start, as the command does, instead of at the
        // first write.
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        // The creation event holds sequence 1 at revision 0, so the numbers are offset from i: i =
        // 0 sets revision 1 and cloud revision 0, and appends event 2, "run-1:2", with outbox
        // revision 1.
        auto& u = update.value();
        (void)u.bind_text(1, "run-1"), (void)u.bind_int64(2, i + 1),
            (void)u.bind_text(3, "running");
        (void)u.bind_int64(4, i), (void)u.bind_text(5, "cursor-" + std::to_string(i));
        if (!u.run().ok()) std::abort();
        // SQLite refuses new bindings on a statement that has been stepped and not reset. The bind
        // results are discarded here, so without this reset the next round's refusal would not
        // show at the bind.
        u.reset();
        auto& e = insert.value();
        (void)e.bind_text(1, "run-1"), (void)e.bind_int64(2, i + 2),
            (void)e.bind_text(3, "run-1:" + std::to_string(i + 2));
        (void)e.bind_int64(4, i + 1), (void)e.bind_text(5, "corr-" + std::to_string(i));
        (void)e.bind_text(6, "cause-" + std::to_string(i)),
            (void)e.bind_text(7, "update-" + std::to_string(i));
        (void)e.bind_text(8, rows[i].command), (void)e.bind_text(9, rows[i].payload);
        (void)e.bind_text(10, rows[i].previous), (void)e.bind_text(11, rows[i].hash);
        if (!e.run().ok()) std::abort();
        e.reset();
        if (!db.exec("COMMIT").ok()) std::abort();
        ++i;
        // The sample is taken after COMMIT, so the cost of committing each update is in it.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p95(st, micros);
}
BENCHMARK(BM_RunOutboxUpdate_Baseline)->Iterations(kUpdates)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmiran
