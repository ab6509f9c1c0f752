// Span search and exact spans through the command function (argument reading, connection
// lock, statement, answer record, the answer text the page receives), in a workspace of ten
// matters: 500,000 spans in the searched matter, 200,000 in the matter whose exact spans are
// listed, 10,000 in each of the other eight, all of them indexed. Other matters' spans come
// first in the index, as they would in a workspace filled over the years.
// BM_SpanSearch<Case>_Baseline prepares the statement the search issues and steps it on the
// same keyed connection with the same binds, reading every column; the pair's ratio is the
// cost of everything the command adds. BM_ExactSpans_Baseline is `sha256sum` of the listed
// matter's span texts, one after another in one file.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_start.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "crypto/crypto.h"
#include "router.h"
#include "secure_storage/key_vault.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

constexpr int kSearchedSpans = 500'000;
constexpr int kListedSpans = 200'000;
constexpr int kOtherSpans = 10'000;
constexpr int kSpansPerVersion = 1'000;
// "court" is in every second span; "perjury" in one span of 20,000 (25 in the searched matter).
constexpr int kRareEvery = 20'000;

// Words of the span texts; none holds "court" or "perjury", so only the spans given those
// words hold them, for the index and for the exact search alike.
constexpr const char* kWords[] = {
    "petitioner", "respondent", "appellant",   "order",      "impugned",  "hearing",    "evidence",
    "witness",    "section",    "act",         "submitted",  "learned",   "counsel",    "bench",
    "judgment",   "decree",     "plaint",      "affidavit",  "tribunal",  "statute",    "provision",
    "reasoning",  "finding",    "record",      "accused",    "complaint", "magistrate", "police",
    "statement",  "trial",      "application", "limitation", "delay",     "condoned",   "interim",
    "relief",     "property",   "possession",  "tenant",     "landlord",  "contract",   "breach",
    "damages",    "notice",     "service",     "summons",    "decision",  "appeal"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string span_text(std::uint64_t n) {
    std::uint64_t x = n * 2654435761u + 17;
    std::string text = "Paragraph " + std::to_string(n % 97 + 1) + ".";
    for (int w = 0; w < 22; ++w) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        text += ' ';
        text += kWords[(x >> 33) % kWordCount];
    }
    if (n % 2 == 0) text += " before the court";
    if (n % kRareEvery == 7) text += " on a charge of perjury";
    return text + ".";
}

std::string hash_of(const std::string& what) {
    return "sha256:" + sha256_hex(what);
}

struct Corpus {
    fs::path root;
    std::string folder;
    ManagedStates states;
    TaskRuntime runtime{1, 1};
    NullEventSink events;
    AppServices app{states, runtime, events};
    WorkspaceConnectionHandle connection;
    fs::path listed_text;  // the listed matter's span texts, one after another
    std::uint64_t next_span = 0;

    Corpus() {
        use_memory_key_store();
        if (!register_managed_states(states, std::make_shared<WorkspaceAuthorizationRegistry>())
                 .ok())
            std::abort();
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-reading-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = fs::canonical(root).string();
        NativeState& state = states.get<NativeState>();
        state.authorizations->approved["main"] = folder;
        // The command's lock finds this connection in the cache: ours and the raw statement
        // run on the same keyed connection.
        auto opened = open_workspace_connection(state, "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
        Database& db = connection->db;
        listed_text = root / "listed.txt";
        std::ofstream listed(listed_text, std::ios::binary);
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        for (int m = 1; m <= 9; ++m) {
            const std::string matter = "m" + std::to_string(m);
            fill(db, matter, m == 1 ? kListedSpans : kOtherSpans, m == 1 ? &listed : nullptr);
        }
        fill(db, "m0", kSearchedSpans, nullptr);
        if (!db.exec("COMMIT").ok()) std::abort();
    }
    ~Corpus() {
        connection.reset();
        states.get<NativeState>().connections.connections.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // One matter of `spans` spans over finalized, extracted versions of kSpansPerVersion each.
    void fill(Database& db, const std::string& matter, int spans, std::ofstream* listed) {
        bool ok =
            db.exec("INSERT INTO matters(id,name) VALUES('" + matter + "','Matter " + matter + "')")
                .ok();
        auto document = db.prepare(
            "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,fingerprint) "
            "VALUES(?1,?2,?1,?1,'pdf',1,?1)");
        auto version = db.prepare(
            "INSERT INTO document_versions(id,document_id,version_number,path,name,extension,"
            "size_bytes,fingerprint,mime_type,source_hash,extraction_state,page_count,"
            "finalized_at,extraction_generation_id,extraction_version,"
            "extraction_completion_digest,extraction_revision) VALUES(?1,?2,1,?1,?1,'pdf',1,?1,"
            "'application/pdf',?3,'complete',50,'2024-01-02 10:00:00',?4,'native-v1',?5,1)");
        auto span = db.prepare(
            "INSERT INTO extraction_spans(matter_id,document_id,document_version_id,ordinal,page,"
            "paragraph,source_hash,text,start_offset,end_offset) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,0,0)");
        auto index = db.prepare(
            "INSERT INTO extraction_spans_fts(text,matter_id,document_id,document_version_id,"
            "page,paragraph,source_hash,span_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
        ok = ok && document.ok() && version.ok() && span.ok() && index.ok();
        for (int v = 0; ok && v < spans / kSpansPerVersion; ++v) {
            const std::string doc = matter + "-doc-" + std::to_string(v);
            const std::string ver = matter + "-ver-" + std::to_string(v);
            const std::string source = hash_of(ver);
            ok = document->bind_all(doc, matter).ok() && document->run().ok();
            document->reset();
            ok = ok &&
                 version
                     ->bind_all(ver, doc, source, "extraction-generation:" + ver,
                                hash_of("completion " + ver))
                     .ok() &&
                 version->run().ok();
            version->reset();
            for (int o = 0; ok && o < kSpansPerVersion; ++o) {
                const std::string text = span_text(next_span++);
                const std::int64_t page = o / 20 + 1, paragraph = o % 20 + 1;
                ok = span->bind_all(matter, doc, ver, o, page, paragraph, source, text).ok() &&
                     span->run().ok();
                span->reset();
                const std::int64_t id = db.last_insert_rowid();
                ok = ok &&
                     index->bind_all(text, matter, doc, ver, page, paragraph, source, id).ok() &&
                     index->run().ok();
                index->reset();
                if (listed) *listed << text;
            }
        }
        if (!ok) std::abort();
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// The answer text of one command call, as the page receives it; aborts on a failure.
std::size_t command_answer_bytes(const char* command, const Json& input) {
    Corpus& c = corpus();
    const CommandRow* row = find_command(command);
    if (!row) std::abort();
    CommandCall call;
    call.name = command;
    call.args = {{"input", input}};
    const CommandAnswer answer = run_command(c.app, *row, call);
    const std::string text = answer_envelope_text(answer);
    if (!answer.ok) {
        std::fprintf(stderr, "%s: %s\n", command, text.c_str());
        std::abort();
    }
    return text.size();
}

// The statements the search issues (document_foundation/operations/span_search.cpp).
constexpr const char* kFullText =
    "SELECT document_id,document_version_id,CAST(page AS INTEGER),"
    "CASE WHEN paragraph='' THEN NULL ELSE CAST(paragraph AS INTEGER) END,source_hash,"
    "snippet(extraction_spans_fts,0,'[',']','...',24) FROM extraction_spans_fts "
    "WHERE matter_id=?1 AND extraction_spans_fts MATCH ?2 LIMIT ?3";
constexpr const char* kPrefilteredExact =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans_fts f "
    "JOIN extraction_spans e ON e.id=CAST(f.span_id AS INTEGER) "
    "WHERE f.extraction_spans_fts MATCH ?2 AND e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";

constexpr std::int64_t kLimit = 100;
const std::string kSearched = "m0";

struct SearchCase {
    const char* name;
    const char* word;
    bool exact;
};
constexpr SearchCase kSearches[] = {{"FullTextCommon", "court", false},
                                    {"FullTextRare", "perjury", false},
                                    {"ExactCommon", "court", true},
                                    {"ExactRare", "perjury", true}};

void search_ours(benchmark::State& st, SearchCase c) {
    const Json input = {{"workspacePath", corpus().folder},
                        {"matterId", "m0"},
                        {"query", c.word},
                        {"exact", c.exact},
                        {"limit", kLimit}};
    std::size_t bytes = 0;
    for (auto _ : st) bytes = command_answer_bytes("search_document_spans", input);
    st.counters["answer_KiB"] = static_cast<double>(bytes) / 1024.0;
}

void search_baseline(benchmark::State& st, SearchCase c) {
    Database& db = corpus().connection->db;
    auto stmt = db.prepare(c.exact ? kPrefilteredExact : kFullText);
    if (!stmt.ok()) return st.SkipWithError(stmt.error().c_str());
    const std::string word = c.word;
    for (auto _ : st) {
        const Status bound = c.exact ? stmt->bind_all(kSearched, "\"" + word + "\"", word, kLimit)
                                     : stmt->bind_all(kSearched, word, kLimit);
        if (!bound.ok()) return st.SkipWithError(bound.error().c_str());
        benchmark::DoNotOptimize(step_reading_every_column(stmt->raw()));
    }
}

const bool kRegistered = [] {
    for (const SearchCase& c : kSearches) {
        const std::string name = std::string("BM_SpanSearch") + c.name;
        benchmark::RegisterBenchmark((name + "_Ours").c_str(),
                                     [c](benchmark::State& st) { search_ours(st, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "_Baseline").c_str(),
                                     [c](benchmark::State& st) { search_baseline(st, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

void BM_ExactSpans_Ours(benchmark::State& st) {
    const Json input = {{"workspacePath", corpus().folder}, {"matterId", "m1"}};
    std::size_t bytes = 0;
    for (auto _ : st) bytes = command_answer_bytes("list_matter_intelligence_spans", input);
    st.counters["answer_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    st.counters["spans"] = kListedSpans;
}
BENCHMARK(BM_ExactSpans_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ExactSpans_Baseline(benchmark::State& st) {
    const std::string command = "sha256sum '" + corpus().listed_text.string() + "' >/dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("sha256sum failed");
    st.counters["text_MiB"] =
        static_cast<double>(fs::file_size(corpus().listed_text)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExactSpans_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace pelmiran
