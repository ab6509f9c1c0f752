// Reading and hashing repository command envelopes on the application's road against a bare
// parse of the same text by the JSON library: the execute_repository_command line as the
// runner receives it (read from a stream by the call reader, the envelope taken out as text,
// bounded and read into its wire value as the router does, then decoded and hashed), for a
// typical chronologyAdd envelope and one carrying 10 MiB of result bytes. The web view reads
// its message text with the same reader.
// Each _Ours benchmark also reports the peak memory per envelope of each side and their ratio
// (baseline / ours), measured in a forked child so earlier runs leave no heap behind. Small
// envelopes are measured 2,000 at a time, each kept alive as its decoded form (and, for ours,
// hashed), so that page granularity does not swamp a few hundred bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/command_args.h"
#include "json/byte_array_parse.h"
#include "json/json.h"
#include "repositories/envelope.h"

namespace {

using pelmiran::repositories::command_hash;
using pelmiran::repositories::CommandEnvelope;

// The call line around an envelope, as the runner reads it.
std::string call_line(const std::string& envelope) {
    return R"({"command":"execute_repository_command","args":{"workspacePath":"/w/matters",)"
           R"("envelope":)" +
           envelope + "}}";
}

const std::string kHead =
    R"({"commandId":"cmd:7f3e2a9c41d04b8e9a2f5c6d7e8f9012","commandVersion":1,)"
    R"("actor":{"actorType":"local-user","actorId":"user:0042"},"scope":{"scopeType":"matter","scopeId":"matter:81c2"},)"
    R"("entity":{"entityType":"chronology","entityId":"chronology:55aa"},"expectedRevision":41,"payload":)";

const std::string& chronology_add() {
    static const std::string text = call_line(
        kHead +
        R"({"type":"chronologyAdd","id":"chronology:55aa","matter_id":"matter:81c2",)"
        R"("document_id":"document:9f10","date":"2024-03-14","event":"Bail application under Section 480 )"
        R"(BNSS listed before the Sessions Court; prosecution sought time to file its reply.",)"
        R"("source_reference":"Order sheet, p. 3, para 2"}})");
    return text;
}

const std::string& result_bytes() {
    static const std::string text = [] {
        std::string cycle;
        for (int i = 0; i < 256; ++i) cycle += std::to_string(i) + ",";
        std::string bytes;
        for (int i = 0; i < 10485760 / 256; ++i) bytes += cycle;
        bytes.pop_back();
        return call_line(
            kHead +
            R"({"type":"controlledDraftingProposalPersist","matter_id":"matter:81c2",)"
            R"("desktop_request_id":"request:1","task":{"taskType":"draft","instructions":"Bail application"},)"
            R"("result":{"status":"completed","resultSha256":"sha256:00"},"result_bytes":[)" +
            bytes + "]}}");
    }();
    return text;
}

// Peak resident memory added by one call of fn, in KiB.
template <class Fn>
double peak_kib(Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);  // resets the high-water mark to the current size
            std::fclose(f);
        }
        const long base = pelmiran::status_kib("VmRSS");
        fn();
        const long delta = pelmiran::status_kib("VmHWM") - base;
        (void)!write(fds[1], &delta, sizeof delta);
        _exit(0);
    }
    close(fds[1]);
    long delta = 0;
    (void)!read(fds[0], &delta, sizeof delta);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return static_cast<double>(delta);
}

// The runner's road: the line from a stream, the envelope's wire value, the decoded envelope.
CommandEnvelope read_line(const std::string& line) {
    std::istringstream in(line);
    auto message = pelmiran::parse_call_message(in, pelmiran::kCallMessagePaths);
    if (!message.ok() || !message->raw) std::abort();
    auto value = pelmiran::wire::read_raw_argument(*message->raw);
    message->raw.reset();
    if (!value.ok()) std::abort();
    auto e = pelmiran::repositories::decode_command_envelope(std::move(value.value()));
    if (!e.ok()) std::abort();
    return std::move(e.value());
}

void ours(const std::string& text) {
    auto e = read_line(text);
    auto hash = command_hash(e);
    benchmark::DoNotOptimize(hash);
}

void baseline(const std::string& text) {
    auto j = pelmiran::Json::parse(text);
    benchmark::DoNotOptimize(j);
}

void report_memory(benchmark::State& state, const std::string& text, int copies) {
    const double o = peak_kib([&] {
        std::vector<CommandEnvelope> kept;
        for (int i = 0; i < copies; ++i) {
            auto e = read_line(text);
            auto hash = command_hash(e);
            benchmark::DoNotOptimize(hash);
            kept.push_back(std::move(e));
        }
    });
    const double b = peak_kib([&] {
        std::vector<pelmiran::Json> kept;
        for (int i = 0; i < copies; ++i) kept.push_back(pelmiran::Json::parse(text));
    });
    state.counters["peak_KiB"] = o / copies;
    state.counters["baseline_peak_KiB"] = b / copies;
    state.counters["mem_ratio"] = o > 0 ? b / o : 0;
}

void BM_EnvelopeChronologyAdd_Ours(benchmark::State& state) {
    for (auto _ : state) ours(chronology_add());
    report_memory(state, chronology_add(), 2000);
}
BENCHMARK(BM_EnvelopeChronologyAdd_Ours)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeChronologyAdd_Baseline(benchmark::State& state) {
    for (auto _ : state) baseline(chronology_add());
}
BENCHMARK(BM_EnvelopeChronologyAdd_Baseline)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeResultBytes_Ours(benchmark::State& state) {
    for (auto _ : state) ours(result_bytes());
    state.SetBytesProcessed(static_cast<std::int64_t>(result_bytes().size() * state.iterations()));
    report_memory(state, result_bytes(), 1);
}
BENCHMARK(BM_EnvelopeResultBytes_Ours)->Unit(benchmark::kMillisecond);

void BM_EnvelopeResultBytes_Baseline(benchmark::State& state) {
    for (auto _ : state) baseline(result_bytes());
}
BENCHMARK(BM_EnvelopeResultBytes_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
