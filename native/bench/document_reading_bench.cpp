// Span search and exact spans through the command function (argument reading, connection
// lock, statement, answer record, the answer text the page receives), in a workspace of ten
// matters: 500,000 spans in the searched matter, 200,000 in the matter whose exact spans are
// listed, 2,000 in each of the other eight, all of them indexed. Other matters' spans come
// first in the index, as they would in a workspace filled over the years.
// The set-up writes the rows through the sqlcipher shell (see fill_through_sqlcipher), in one
// transaction under a large page cache, and fills the index with one INSERT ... SELECT after the
// spans; it prints its own time on stderr.
// BM_SpanSearch<Case>_Baseline prepares the statements the search issues and steps them on the
// same keyed connection with the same binds, reading every column; the pair's ratio is the
// cost of everything the command adds. BM_SpanSearch<Case>Shell_Baseline runs the same
// statements in the sqlcipher shell, a process of its own. BM_ExactSpans_Baseline is `sha256sum` of
// the listed matter's span texts, one after another in one file.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_start.h"
#include "bench_support.h"
#include "bench_workspace.h"
#include "crypto/crypto.h"
#include "router.h"
#include "secure_storage/key_vault.h"
#include "shell_baseline.h"
#include "workspace/keys.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

constexpr int kSearchedSpans = 500'000;
constexpr int kListedSpans = 200'000;
// Few spans in the eight other matters: what the searches pay for them is already shown by the
// listed matter's 200,000, which come before the searched matter's in the index.
constexpr int kOtherSpans = 2'000;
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
    AppServices app{states, runtime, events, *default_protected_key_store()};
    WorkspaceConnectionHandle connection;
    fs::path listed_text;  // the listed matter's span texts, one after another
    std::string key_hex;   // the workspace key, for the shell baselines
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
        auto opened = open_workspace_connection(state.connections, *state.authorizations,
                                                bench_key_store(), "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
        listed_text = root / "listed.txt";
        const auto started = std::chrono::steady_clock::now();
        fill_through_sqlcipher();
        std::fprintf(
            stderr, "[reading bench] set-up %.1f s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    ~Corpus() {
        connection.reset();
        states.get<NativeState>().connections.connections.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The rows are written by the sqlcipher shell, a process of its own, keyed with the
    // workspace's key through its input. This process holds the workspace's memory protection
    // (locked, wiped allocations), which SQLCipher cannot turn off once on; under it, every
    // allocation of a bulk write costs system calls, and filling 700,000 spans took longer than
    // a quarter of an hour. The measurements still run here, under that protection, as the
    // application does.
    void fill_through_sqlcipher() {
        auto uuid = connection->db.query_text(
            "SELECT value FROM app_settings WHERE key='__pelmiran_workspace_uuid'");
        if (!uuid.ok() || !uuid.value()) std::abort();
        auto key = default_protected_key_store()->read_secret(workspace_key_account(*uuid.value()));
        if (!key.ok() || !key.value()) std::abort();
        key_hex = *key.value();
        const std::string database = folder + "/veyrun_matter.db";
        if (database.find('\'') != std::string::npos) std::abort();
        std::FILE* shell =
            ::popen(("sqlcipher -batch -bail '" + database + "' >/dev/null").c_str(), "w");
        if (!shell) std::abort();
        std::ofstream listed(listed_text, std::ios::binary);
        std::fprintf(shell, "PRAGMA cipher_log_source = NONE;\nPRAGMA key = \"x'%s'\";\n",
                     key.value()->c_str());
        std::fputs("PRAGMA foreign_keys = ON;\nPRAGMA cache_size = -1048576;\nBEGIN IMMEDIATE;\n",
                   shell);
        for (int m = 1; m <= 9; ++m) {
            const std::string matter = "m" + std::to_string(m);
            fill(shell, matter, m == 1 ? kListedSpans : kOtherSpans, m == 1 ? &listed : nullptr);
        }
        fill(shell, "m0", kSearchedSpans, nullptr);
        // The index rows in span order, as the extraction writes them one version after another.
        std::fputs(
            "INSERT INTO extraction_spans_fts(rowid,text,matter_id,document_id,"
            "document_version_id,page,paragraph,source_hash,span_id,matter_key) SELECT id,text,"
            "matter_id,document_id,document_version_id,page,paragraph,source_hash,id,"
            "lower(hex(matter_id)) FROM extraction_spans ORDER BY id;\n"
            "COMMIT;\n"
            // The measurements read the main file, not a log of several hundred megabytes.
            "PRAGMA wal_checkpoint(TRUNCATE);\n",
            shell);
        if (::pclose(shell) != 0) std::abort();
    }

    // One matter of `spans` spans over finalized, extracted versions of kSpansPerVersion each,
    // as statements for the shell (the texts hold no quote; the ids are ours).
    void fill(std::FILE* shell, const std::string& matter, int spans, std::ofstream* listed) {
        std::fprintf(shell, "INSERT INTO matters(id,name) VALUES('%s','Matter %s');\n",
                     matter.c_str(), matter.c_str());
        for (int v = 0; v < spans / kSpansPerVersion; ++v) {
            const std::string doc = matter + "-doc-" + std::to_string(v);
            const std::string ver = matter + "-ver-" + std::to_string(v);
            const std::string source = hash_of(ver);
            std::fprintf(shell,
                         "INSERT INTO documents(id,matter_id,path,name,extension,size_bytes,"
                         "fingerprint) VALUES('%1$s','%2$s','%1$s','%1$s','pdf',1,'%1$s');\n"
                         "INSERT INTO document_versions(id,document_id,version_number,path,name,"
                         "extension,size_bytes,fingerprint,mime_type,source_hash,extraction_state,"
                         "page_count,finalized_at,extraction_generation_id,extraction_version,"
                         "extraction_completion_digest,extraction_revision) VALUES('%3$s','%1$s',"
                         "1,'%3$s','%3$s','pdf',1,'%3$s','application/pdf','%4$s','complete',50,"
                         "'2024-01-02 10:00:00','extraction-generation:%3$s','native-v1','%5$s',1);"
                         "\n",
                         doc.c_str(), matter.c_str(), ver.c_str(), source.c_str(),
                         hash_of("completion " + ver).c_str());
            for (int o = 0; o < kSpansPerVersion; ++o) {
                const std::string text = span_text(next_span++);
                if (text.find('\'') != std::string::npos) std::abort();
                std::fprintf(shell, "%s('%s','%s','%s',%d,%d,%d,'%s','%s',0,0)%s",
                             o % 100 == 0 ? "INSERT INTO extraction_spans(matter_id,document_id,"
                                            "document_version_id,ordinal,page,paragraph,"
                                            "source_hash,text,start_offset,end_offset) VALUES"
                                          : "",
                             matter.c_str(), doc.c_str(), ver.c_str(), o, o / 20 + 1, o % 20 + 1,
                             source.c_str(), text.c_str(), o % 100 == 99 ? ";\n" : ",");
                if (listed) *listed << text;
            }
        }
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
    CommandAnswer answer = run_command(c.app, *row, call);
    const bool ok = answer.ok;
    const std::string text = answer_envelope_text(std::move(answer));
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", command, text.c_str());
        std::abort();
    }
    return text.size();
}

// The statements the search issues (document_foundation/operations/span_search.cpp): the full
// text one, and for an exact search the count of index matches (up to 5,001) that picks one of
// the two exact statements: "court" is in 250,000 of the matter's spans, "perjury" in 25.
constexpr const char* kFullText =
    "SELECT document_id,document_version_id,CAST(page AS INTEGER),"
    "CASE WHEN paragraph='' THEN NULL ELSE CAST(paragraph AS INTEGER) END,source_hash,"
    "snippet(extraction_spans_fts,0,'[',']','...',24) FROM extraction_spans_fts "
    "WHERE matter_id=?1 AND extraction_spans_fts MATCH ?2 LIMIT ?3";
constexpr const char* kMatchCount =
    "SELECT count(*) FROM (SELECT rowid FROM extraction_spans_fts "
    "WHERE extraction_spans_fts MATCH ?1 LIMIT ?2)";
constexpr const char* kFewMatchesExact =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans_fts f "
    "CROSS JOIN extraction_spans e ON e.id=f.rowid "
    "WHERE f.extraction_spans_fts MATCH ?2 AND e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";
constexpr const char* kManyMatchesExact =
    "SELECT e.document_id,e.document_version_id,e.page,e.paragraph,e.source_hash,"
    "substr(e.text,max(instr(lower(e.text),lower(?3))-60,1),240) FROM extraction_spans e "
    "WHERE e.matter_id=?1 AND instr(lower(e.text),lower(?3))>0 AND EXISTS(SELECT 1 FROM "
    "extraction_spans_fts f WHERE f.rowid=e.id AND f.extraction_spans_fts MATCH ?2) "
    "ORDER BY e.document_version_id,e.ordinal LIMIT ?4";
constexpr std::int64_t kFewMatches = 5000;

// The searched matter's ("m0") word in the index, and a word of the span text within it.
std::string in_searched_matter(const std::string& word) {
    return "matter_key : \"6d30\" AND text : (\"" + word + "\")";
}
const char* exact_statement(const char* word) {
    return std::string(word) == "court" ? kManyMatchesExact : kFewMatchesExact;
}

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

// The same statement with the same values in the sqlcipher shell, a process of its own that
// never loads this application's opener. The shell's own timer times each line (several runs of
// the query, its rows written to /dev/null), so its start and keying are not counted. The
// values are ours and hold no quote, so they go in as literals.
std::string shell_statement(const char* sql, const std::vector<std::string>& values) {
    std::string out;
    for (const char* p = sql; *p; ++p) {
        if (*p == '?' && p[1] >= '1' && p[1] <= '9') {
            out += values.at(static_cast<std::size_t>(p[1] - '1'));
            ++p;
        } else {
            out += *p;
        }
    }
    return out + "; ";
}

void run_in_shell(benchmark::State& st, const std::string& statement) {
    Corpus& c = corpus();
    ShellRun run;
    run.setup = "PRAGMA query_only = ON;";
    run.repetition = [&](int) { return statement; };
    run_in_sqlcipher_shell(st, fs::path(c.folder) / "veyrun_matter.db", c.key_hex, run);
}

void search_shell(benchmark::State& st, SearchCase c) {
    const std::string word = c.word;
    const std::string expression = "'" + in_searched_matter(word) + "'";
    const std::string limit = std::to_string(kLimit);
    const std::string matter = "'" + kSearched + "'";
    run_in_shell(
        st, c.exact ? shell_statement(kMatchCount, {expression, std::to_string(kFewMatches + 1)}) +
                          shell_statement(exact_statement(c.word),
                                          {matter, expression, "'" + word + "'", limit})
                    : shell_statement(kFullText, {matter, expression, limit}));
}

void search_baseline(benchmark::State& st, SearchCase c) {
    Database& db = corpus().connection->db;
    auto stmt = db.prepare(c.exact ? exact_statement(c.word) : kFullText);
    if (!stmt.ok()) return st.SkipWithError(stmt.error().c_str());
    auto count = db.prepare(kMatchCount);
    if (!count.ok()) return st.SkipWithError(count.error().c_str());
    const std::string word = c.word;
    const std::string expression = in_searched_matter(word);
    for (auto _ : st) {
        if (c.exact) {
            if (!count->bind_all(expression, kFewMatches + 1).ok())
                return st.SkipWithError("could not bind the count");
            benchmark::DoNotOptimize(step_reading_every_column(count->raw()));
        }
        const Status bound = c.exact ? stmt->bind_all(kSearched, expression, word, kLimit)
                                     : stmt->bind_all(kSearched, expression, kLimit);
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
        benchmark::RegisterBenchmark((name + "Shell_Ours").c_str(),
                                     [c](benchmark::State& st) { search_ours(st, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "Shell_Baseline").c_str(),
                                     [c](benchmark::State& st) { search_shell(st, c); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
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
// One call: it hashes and writes all 200,000 spans, about a minute under a loaded machine.
BENCHMARK(BM_ExactSpans_Ours)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ExactSpans_Baseline(benchmark::State& st) {
    const std::string command = "sha256sum '" + corpus().listed_text.string() + "' >/dev/null";
    for (auto _ : st)
        if (std::system(command.c_str()) != 0) return st.SkipWithError("sha256sum failed");
    st.counters["text_MiB"] =
        static_cast<double>(fs::file_size(corpus().listed_text)) / (1024.0 * 1024.0);
}
// One call, as ours, so the pair shares its name suffix.
BENCHMARK(BM_ExactSpans_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pelmiran
