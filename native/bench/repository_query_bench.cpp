// Two large query answers through run_repository_query to their text: matterList over 10,000
// matters, and issueList of one matter holding 10,000 of the workspace's 100,000 issues; each
// beside raw SQLCipher stepping the same statement on the same connection and reading every
// column. The _Ours runs also report the peak memory that one answer through the command
// function adds, against the length of its text (peak_over_text).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "commands/repository.h"
#include "repositories/queries/executor.h"
#include "secure_storage/key_vault.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using repositories::RepositoryQuery;

constexpr int kMatters = 10000;
constexpr int kIssueMatters = 10;
constexpr int kIssuesPerMatter = 10000;

struct Workspace {
    fs::path root;
    std::string folder;
    NativeState state;
    WorkspaceConnectionHandle connection;

    Workspace() {
        static const bool keys = [] {
            set_default_protected_key_store(std::make_shared<MemoryKeyStore>());
            return true;
        }();
        (void)keys;
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = fs::canonical(root).string();
        state.authorizations->approved["main"] = folder;
        auto opened = open_workspace_connection(state, "main", folder);
        if (!opened.ok()) std::abort();
        connection = opened.value();
        Database& db = connection->db;
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        auto matter = db.prepare(
            "INSERT INTO matters (id, name, client_name, court, case_number, category, "
            "opposing_counsel, judge_notes, created_at, updated_at) VALUES (?1, ?2, 'R. Kulkarni', "
            "'Sessions Court, Pune', ?3, 'Criminal', 'APP', 'Bail granted; next date for "
            "arguments', '2024-01-01 09:00:00', ?4)");
        auto revision = db.prepare(
            "INSERT INTO domain_revisions (scope_type, scope_id, revision) VALUES ('matter', ?1, "
            "?2)");
        auto issue = db.prepare(
            "INSERT INTO issues (id, matter_id, title, description, status, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, 'Whether the delay in filing the charge sheet "
            "entitles the accused to default bail', 'open', ?4, ?4)");
        if (!matter.ok() || !revision.ok() || !issue.ok()) std::abort();
        for (int i = 0; i < kMatters; ++i) {
            const std::string id = "matter-" + std::to_string(i);
            auto& m = matter.value();
            (void)m.bind_text(1, id), (void)m.bind_text(2, "State v. Accused " + std::to_string(i));
            (void)m.bind_text(3, "CRA " + std::to_string(i) + "/2024");
            (void)m.bind_text(4, "2024-02-" + std::to_string(10 + i % 18) + " 10:00:00");
            if (!m.run().ok()) std::abort();
            m.reset();
            auto& r = revision.value();
            (void)r.bind_text(1, id), (void)r.bind_int64(2, i % 50);
            if (!r.run().ok()) std::abort();
            r.reset();
        }
        for (int i = 0; i < kIssueMatters * kIssuesPerMatter; ++i) {
            auto& s = issue.value();
            (void)s.bind_text(1, "issue-" + std::to_string(i));
            (void)s.bind_text(2, "matter-" + std::to_string(i % kIssueMatters));
            (void)s.bind_text(3, "Default bail question " + std::to_string(i));
            (void)s.bind_text(4, "2024-03-" + std::to_string(10 + i % 18) + " 10:00:00");
            if (!s.run().ok()) std::abort();
            s.reset();
        }
        if (!db.exec("COMMIT").ok()) std::abort();
    }
    ~Workspace() {
        connection.reset();
        state.connections.connections.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

RepositoryQuery matter_list() {
    return repositories::MatterList{};
}
RepositoryQuery issue_list() {
    return repositories::IssueList{"matter-3"};
}

void run_ours(benchmark::State& st, const RepositoryQuery& query) {
    Workspace& w = workspace();
    std::size_t bytes = 0;
    // Both sides start from a warm page cache.
    (void)repositories::run_repository_query(*w.connection, query);
    for (auto _ : st) {
        auto answer = repositories::run_repository_query(*w.connection, query);
        if (!answer.ok()) {
            st.SkipWithError("query failed");
            return;
        }
        bytes = answer.value().size();
        benchmark::DoNotOptimize(answer.value().data());
    }
    // One answer through the command function, from the envelope to the answer text.
    repositories::QueryEnvelope envelope{1, query};
    const double peak = peak_added_kib([&] {
        auto answer = execute_repository_query(w.state, "main", w.folder, envelope);
        if (!answer.ok()) std::abort();
        benchmark::DoNotOptimize(answer.value().data());
    });
    st.counters["answer_KiB"] = static_cast<double>(bytes) / 1024.0;
    st.counters["peak_over_text"] = peak / (static_cast<double>(bytes) / 1024.0);
}

// Steps the kind's own statement and reads every column as its stored type.
void run_raw(benchmark::State& st, std::size_t kind, const char* bound) {
    Workspace& w = workspace();
    std::lock_guard lock(w.connection->mutex);
    sqlite3* db = w.connection->db.raw();
    sqlite3_stmt* stmt = nullptr;
    const std::string& sql = repositories::queries::kind_statement(kind);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    bool warm = false;
    for (;;) {
        if (warm && !st.KeepRunning()) break;
        if (bound) sqlite3_bind_text(stmt, 1, bound, -1, SQLITE_STATIC);
        std::size_t bytes = 0;
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
                        break;
                    case SQLITE_TEXT:
                        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) +
                                 (sqlite3_column_text(stmt, c) != nullptr);
                        break;
                    default:
                        break;
                }
            }
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(bytes);
        warm = true;
    }
    sqlite3_finalize(stmt);
}

void BM_QueryMatterList_Ours(benchmark::State& st) {
    run_ours(st, matter_list());
}
void BM_QueryMatterList_Baseline(benchmark::State& st) {
    run_raw(st, 1, nullptr);
}
void BM_QueryIssueList_Ours(benchmark::State& st) {
    run_ours(st, issue_list());
}
void BM_QueryIssueList_Baseline(benchmark::State& st) {
    run_raw(st, 7, "matter-3");
}
BENCHMARK(BM_QueryMatterList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryMatterList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryIssueList_Ours)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_QueryIssueList_Baseline)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace pelmiran
