// assemble_local_context of 1,000 exact spans (ten versions of 100 spans of about 1 KB) through
// the command body (request decoding, opener cache hit, lock, read transaction, assembly,
// digests) against raw SQLCipher doing the same SELECTs on the same keyed connection plus
// canonical_json_bytes and SHA-256 of a payload and a manifest of that shape.
// BM_ContextLargest assembles the largest request the limits allow, 1,024 spans of 9,764 ASCII
// bytes, and reports the growth of the resident size during the call against the content.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "run_context/assembler.h"
#include "run_context/context_request.h"
#include "secure_storage/key_vault.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using run_context::ContextAssemblyRequest;

// The buffer holds 32 hex digits and the closing null. Numbering starts at one, so version 0 gives
// a text ending in 1 and version 9 one ending in a.
std::string generation(int v) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", v + 1);
    return "extraction-generation:" + std::string(hex);
}
// The stored rows and the request both take their hashes from this function, which is what makes
// them match; a change here reaches both sides.
std::string source_hash(int v) {
    return "sha256:" + sha256_hex("version-" + std::to_string(v));
}
// The different prefix keeps this digest apart from the source hash of the same version.
std::string completion(int v) {
    return "sha256:" + sha256_hex("completion-" + std::to_string(v));
}

// A span text of `bytes` ASCII characters, different for each span.
std::string span_text(int version, int ordinal, std::size_t bytes) {
    std::string text = "Version " + std::to_string(version) + ", span " + std::to_string(ordinal) +
                       ": the accused was produced before the magistrate. ";
    while (text.size() < bytes) text += text;
    // The loop doubles the text until it is long enough, and this cuts off the excess. For version
    // 0, span 1 and 1,000 bytes, the opening of 67 characters doubles four times to 1,072 and is
    // cut to 1,000. The text is ASCII, so the cut cannot split a character.
    text.resize(bytes);
    return text;
}

// A temporary workspace with its own key store, filled with one matter and, for each version
// number, one document with a single version and its spans. Failure in setup aborts the process,
// so a benchmark never runs on a half-filled database.
struct Workspace {
    fs::path root;
    std::string folder;
    NativeState state;
    MemoryKeyStore keys;
    WorkspaceConnectionHandle connection;

    Workspace(int versions, int spans, std::size_t bytes) {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-context-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so tmpl holds the real
        // path afterwards.
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = fs::canonical(root).string();
        // The approval is entered under the same window name and the same canonical path that the
        // opener is given next. If the temporary folder is reached through a symbolic link, the
        // uncanonical path would be a different text.
        state.authorizations->approved["main"] = folder;
        auto opened = open_workspace_connection(state.connections, *state.authorizations, keys,
                                                "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
        Database& db = connection->db;
        // The transaction begun here stays open across the inserts below and is committed at the
        // end of the constructor, so the rows share one commit.
        bool ok = db.exec(
                        "BEGIN IMMEDIATE;"
                        "INSERT INTO matters(id,name) VALUES('m1','State v. Rao');"
                        "INSERT INTO domain_revisions(scope_type,scope_id,revision) "
                        "VALUES('matter','m1',3)")
                      .ok();
        auto document = db.prepare(
            "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint) "
            "VALUES(?1,'m1',?1,?1,'pdf',1,?1)");
        auto version = db.prepare(
            "INSERT INTO document_versions(id,document_id,version_number,path,name,extension,"
            "size_bytes,fingerprint,mime_type,source_hash,extraction_state,page_count,"
            "finalized_at,extraction_generation_id,extraction_completion_digest,"
            "extraction_revision) VALUES(?1,?2,1,?1,?1,'pdf',1,?1,'application/pdf',?3,"
            "'complete',?4,'2024-01-02 10:00:00',?5,?6,1)");
        auto span = db.prepare(
            "INSERT INTO extraction_spans(matter_id,document_id,document_version_id,ordinal,page,"
            "source_hash,text,start_offset,end_offset) VALUES('m1',?1,?2,?3,?4,?5,?6,0,0)");
        // From here ok carries the outcome of each step. Once it is false, the remaining binds are
        // skipped, both loops stop and the check before the commit aborts. It also keeps value()
        // from being called on a statement that failed to prepare.
        ok = ok && document.ok() && version.ok() && span.ok();
        for (int v = 0; ok && v < versions; ++v) {
            const std::string doc = "doc-" + std::to_string(v), ver = "ver-" + std::to_string(v);
            auto& d = document.value();
            ok = d.bind_text(1, doc).ok() && d.run().ok();
            d.reset();
            auto& r = version.value();
            // The page count covers the highest page used by the spans: 100 spans reach page 10
            // and the count is 11, while 128 spans reach page 13 and the count is 13.
            ok = ok && r.bind_text(1, ver).ok() && r.bind_text(2, doc).ok() &&
                 r.bind_text(3, source_hash(v)).ok() && r.bind_int64(4, spans / 10 + 1).ok() &&
                 r.bind_text(5, generation(v)).ok() && r.bind_text(6, completion(v)).ok() &&
                 r.run().ok();
            r.reset();
            for (int o = 1; ok && o <= spans; ++o) {
                auto& s = span.value();
                // Ordinals start at one and ten spans share a page: ordinals 1 to 10 are on page
                // 1, and ordinal 11 is the first on page 2.
                ok = s.bind_text(1, doc).ok() && s.bind_text(2, ver).ok() &&
                     s.bind_int64(3, o).ok() && s.bind_int64(4, (o - 1) / 10 + 1).ok() &&
                     s.bind_text(5, source_hash(v)).ok() &&
                     s.bind_text(6, span_text(v, o, bytes)).ok() && s.run().ok();
                s.reset();
            }
        }
        if (!ok || !db.exec("COMMIT").ok()) std::abort();
    }
    ~Workspace() {
        // The handle and the cached connections are let go before the folder is removed, so that
        // the database is not held open by them while its files are deleted. The error code keeps
        // remove_all from throwing out of the destructor.
        connection.reset();
        state.connections.connections.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The request gives this policy to each document, and the baseline copies it into each manifest
// item, so both sides serialise the same policy fields.
const Json kPolicy = {{"sourceDomain", "matter_document"}, {"authorityClass", "primary"},
                      {"verificationState", "verified"},   {"sensitivity", "restricted"},
                      {"instructionTrust", "data_only"},   {"policyApproved", true}};

// Every span of every version, one exact selection per version, as the page sends it.
Json exact_request(int versions, int spans, std::uint64_t max_tokens) {
    Json documents = Json::array();
    for (int v = 0; v < versions; ++v) {
        // The two lists run in step: the anchor at a position is the version's generation, a colon
        // and the ordinal at that position.
        Json ordinals = Json::array(), anchors = Json::array();
        for (int o = 1; o <= spans; ++o) {
            ordinals.push_back(o);
            anchors.push_back(generation(v) + ":" + std::to_string(o));
        }
        // The hash, generation and digest come from the same helpers that filled the rows, so the
        // selection matches what is stored without a query to look it up.
        documents.push_back({{"documentVersionId", "ver-" + std::to_string(v)},
                             {"sourceHash", source_hash(v)},
                             {"startPage", 1},
                             {"endPage", 1},
                             {"policy", kPolicy},
                             {"spanOrdinals", ordinals},
                             {"anchorIds", anchors},
                             {"extractionGenerationId", generation(v)},
                             {"extractionCompletionDigest", completion(v)}});
    }
    // The limits have to admit both uses. The larger has 8 × 128 = 1,024 spans, exactly maxItems,
    // and 1,024 × 9,764 = 9,998,336 bytes, which is 1,664 below maxBytes. A longer span or one
    // more of them needs this checked again.
    return {{"protocolVersion", 1},
            {"runId", "run-bench"},
            {"desktopRequestId", "desktop-bench"},
            {"matterId", "m1"},
            {"documents", documents},
            {"entities", Json::array()},
            {"limits",
             {{"maxItems", 1024},
              {"maxBytes", 10'000'000},
              {"maxTokens", max_tokens},
              {"minItems", 1}}}};
}

// Decoding is repeated on each call, so it is part of the measured time. The item count is
// returned to give the caller a result that depends on the whole assembly.
std::size_t assemble_once(Workspace& w, const Json& request) {
    auto decoded = run_context::decode_context_request(request);
    if (!decoded.ok()) std::abort();
    auto context =
        run_context::assemble_local_context(w.state, w.keys, "main", w.folder, decoded.value());
    if (!context.ok()) {
        // The error text is printed first because abort would otherwise end the process with no
        // reason shown.
        std::fprintf(stderr, "%s\n", context.error().c_str());
        std::abort();
    }
    return context.value()["payload"]["items"].size();
}

// Ten versions of 100 spans make 1,000 spans, and at 1,000 bytes each that is 1,000,000 bytes of
// content.
constexpr int kVersions = 10, kSpans = 100;
constexpr std::size_t kSpanBytes = 1000;

void BM_ContextAssembly_Ours(benchmark::State& st) {
    // The workspace is filled and the request built before the loop, so neither is timed; the
    // iterations only read, and can all share them.
    Workspace w(kVersions, kSpans, kSpanBytes);
    const Json request = exact_request(kVersions, kSpans, 2'500'000);
    for (auto _ : st) benchmark::DoNotOptimize(assemble_once(w, request));
}
BENCHMARK(BM_ContextAssembly_Ours)->Unit(benchmark::kMillisecond);

void BM_ContextAssembly_Baseline(benchmark::State& st) {
    Workspace w(kVersions, kSpans, kSpanBytes);
    Database& db = w.connection->db;
    // The inserted rows set neither lifecycle_state nor needs_ocr, so this query finds them
    // through the schema's defaults. If those stopped meeting the filters, the first step would
    // return no row and the baseline would abort.
    auto version = db.prepare(
        "SELECT dv.source_hash, dv.page_count, dv.finalized_at, dv.document_id, "
        "dv.extraction_generation_id, dv.extraction_completion_digest, dv.extraction_revision "
        "FROM document_versions dv JOIN documents d ON d.id = dv.document_id WHERE dv.id=?1 "
        "AND d.matter_id=?2 AND d.lifecycle_state='active' AND dv.lifecycle_state IN "
        "('active','superseded') AND dv.extraction_state IN ('complete','limited') "
        "AND dv.needs_ocr=0");
    // The page range is the one the request sends. With ten spans to a page it yields ten rows for
    // a version, while the query below reads all 100.
    auto pages = db.prepare(
        "SELECT typeof(text) FROM extraction_spans WHERE document_version_id=?1 AND matter_id=?2 "
        "AND source_hash=?3 AND page BETWEEN 1 AND 1");
    auto spans = db.prepare(
        "SELECT ordinal, text FROM extraction_spans WHERE document_version_id=?1 AND matter_id=?2 "
        "AND source_hash=?3 AND document_id=?4 ORDER BY ordinal");
    auto matter = db.prepare(
        "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1");
    if (!version.ok() || !pages.ok() || !spans.ok() || !matter.ok()) std::abort();
    // This text is as long as a real digest, 71 characters, so the manifest keeps its size
    // although the baseline hashes no single item.
    const std::string placeholder = "sha256:" + std::string(64, '0');
    for (auto _ : st) {
        // A deferred transaction takes no lock until its first read, and from then on the SELECTs
        // of the iteration see one state of the database.
        if (!db.exec("BEGIN DEFERRED").ok()) std::abort();
        Json payload_items = Json::array(), manifest_items = Json::array();
        for (int v = 0; v < kVersions; ++v) {
            const std::string ver = "ver-" + std::to_string(v);
            auto& r = version.value();
            (void)r.bind_text(1, ver), (void)r.bind_text(2, "m1");
            if (!r.step().value()) std::abort();
            // Both texts are held in strings of their own before the reset, because the row is
            // gone after it and they are still needed for the two queries below.
            const std::string doc = r.column_text(3), hash = r.column_text(0);
            r.reset();
            auto& p = pages.value();
            (void)p.bind_text(1, ver), (void)p.bind_text(2, "m1"), (void)p.bind_text(3, hash);
            while (p.step().value()) benchmark::DoNotOptimize(p.column_text(0));
            p.reset();
            auto& s = spans.value();
            (void)s.bind_text(1, ver), (void)s.bind_text(2, "m1"), (void)s.bind_text(3, hash),
                (void)s.bind_text(4, doc);
            while (s.step().value()) {
                // The id has the same form as the request's anchors, generation, colon and
                // ordinal, and it ties the payload item to its manifest item.
                const std::string id = generation(v) + ":" + std::to_string(s.column_int64(0));
                payload_items.push_back({{"content", s.column_text(1)}, {"itemId", id}});
                manifest_items.push_back({{"digest", placeholder},
                                          {"itemId", id},
                                          {"policy", kPolicy},
                                          {"referenceId", id},
                                          {"tokenEstimate", 250}});
            }
            s.reset();
            // The matter's revision is read inside the version loop, so ten times in each
            // iteration.
            auto& m = matter.value();
            (void)m.bind_text(1, "m1");
            if (!m.step().value()) std::abort();
            m.reset();
        }
        // The payload is finished first because the manifest contains its digest. The manifest is
        // then hashed in turn, which gives two canonical writes and two hashes per iteration.
        const Json payload = {{"items", std::move(payload_items)}};
        Json manifest = {{"items", std::move(manifest_items)},
                         {"payloadDigest", content_digest(canonical_json_bytes(payload).value())},
                         {"runId", "run-bench"}};
        benchmark::DoNotOptimize(content_digest(canonical_json_bytes(manifest).value()));
        // Nothing was written, so the rollback merely ends the read transaction and lets the next
        // iteration begin a new one.
        if (!db.exec("ROLLBACK").ok()) std::abort();
    }
}
BENCHMARK(BM_ContextAssembly_Baseline)->Unit(benchmark::kMillisecond);

// The field has to include its colon, since the number is parsed from the character right after
// it: "VmRSS:" followed by blanks and 1234 kB gives 1234. A field that is not found gives 0.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void BM_ContextLargest(benchmark::State& st) {
    constexpr int kLargestVersions = 8, kLargestSpans = 128;
    constexpr std::size_t kLargestBytes = 9764;
    Workspace w(kLargestVersions, kLargestSpans, kLargestBytes);
    const Json request = exact_request(kLargestVersions, kLargestSpans, 2'500'000);
    // Both factors are converted before the multiplication, giving 9,998,336 bytes of span text,
    // against which the growth is measured.
    const double content = double(kLargestVersions * kLargestSpans) * double(kLargestBytes);
    long growth = 0, peak = 0;
    for (auto _ : st) {
        // Resets the peak to the present size, so the peak measured is this call's.
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        // Read after the peak was reset and before the call, so the difference below leaves out
        // memory the process already held, such as the open workspace and the request.
        const long before = status_kib("VmRSS:");
        benchmark::DoNotOptimize(assemble_once(w, request));
        // The largest value over the iterations is kept, so one call with a high peak is not
        // averaged away.
        peak = std::max(peak, status_kib("VmHWM:"));
        growth = std::max(growth, status_kib("VmHWM:") - before);
    }
    // The readings are in KiB and are multiplied by 1,024 before the division, so the three
    // figures in MB share the decimal unit.
    st.counters["content_mb"] = content / 1e6;
    st.counters["peak_rss_mb"] = double(peak) * 1024 / 1e6;
    st.counters["rss_growth_mb"] = double(growth) * 1024 / 1e6;
    // A ratio of bytes to bytes: a growth of 19,528 KiB is 19,996,672 bytes, exactly 2.0 times the
    // content.
    st.counters["growth_per_content"] = double(growth) * 1024 / content;
}
BENCHMARK(BM_ContextLargest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pelmiran
