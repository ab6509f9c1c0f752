#include "db/migrations/migrations.h"

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran {
namespace {

Migration plain(int version) {
    Migration m;
    m.version = version;
    m.statements = migrations::version_statements(version);
    return m;
}

Migration routine(int version, std::function<Status(Database&, std::string_view)> run,
                  bool foreign_key_check_after) {
    Migration m;
    m.version = version;
    m.routine = std::move(run);
    m.foreign_key_check_after = foreign_key_check_after;
    return m;
}

std::vector<Migration> build_list() {
    std::vector<Migration> list;
    for (int version = 1; version <= 12; ++version) list.push_back(plain(version));
    list.push_back(routine(13, migrations::migrate_v13, true));
    list.push_back(routine(14, migrations::migrate_v14, true));
    list.push_back(routine(
        15, [](Database& db, std::string_view) { return migrations::migrate_v15(db); }, false));
    list.push_back(routine(
        16, [](Database& db, std::string_view) { return migrations::migrate_v16(db); }, true));
    list.push_back(routine(
        17, [](Database& db, std::string_view) { return migrations::migrate_v17(db); }, true));
    list.push_back(routine(
        18, [](Database& db, std::string_view) { return migrations::migrate_v18(db); }, false));
    // What the page keeps between starts (Copilot history, recent searches, its audit trail).
    list.push_back(plain(20));
    // Invoice numbers taken per series, and the void status of an invoice.
    list.push_back(plain(22));
    // Marks are word characters in the span index from here on (Indic vowel signs and the
    // virama would otherwise split words); the index is rebuilt from the stored spans.
    list.push_back(routine(
        23, [](Database& db, std::string_view) { return migrations::migrate_v23(db); }, false));
    // Which deadline reminders have gone out, and deadlines found by date across matters.
    list.push_back(plain(24));
    // A matter's FIR number, police station and CNR number, and when it was archived.
    list.push_back(routine(
        25, [](Database& db, std::string_view) { return migrations::migrate_v25(db); }, false));
    // Who verified a citation, and when.
    list.push_back(routine(
        26, [](Database& db, std::string_view) { return migrations::migrate_v26(db); }, false));
    // The span index names each span's matter as a word of its own, so a search matches within
    // one matter instead of filtering every match in the workspace, and its rows take the span
    // ids; an index serves a matter's spans in version order.
    list.push_back(plain(27));
    // A scan's recognised pages, kept as they finish so an interrupted job resumes.
    list.push_back(routine(
        28, [](Database& db, std::string_view) { return migrations::migrate_v28(db); }, true));
    // Where the words of each recognised page lie on its picture, for searchable PDFs.
    list.push_back(routine(
        29, [](Database& db, std::string_view) { return migrations::migrate_v29(db); }, true));
    return list;
}

}  // namespace

std::span<const Migration> migration_list() {
    static const std::vector<Migration> list = build_list();
    return list;
}

int latest_migration_version() {
    auto list = migration_list();
    return list.empty() ? 0 : list.back().version;
}

std::span<const std::string_view> legacy_table_names() {
    static constexpr std::string_view kNames[] = {"document_chunks_fts",
                                                  "claim_sources",
                                                  "source_anchors",
                                                  "claim_provenance",
                                                  "analysis_proposals",
                                                  "analysis_runs",
                                                  "workspace_file_snapshots",
                                                  "workspace_sync_runs",
                                                  "writing_memory_feedback",
                                                  "writing_memory_generation_runs",
                                                  "writing_memory_profiles",
                                                  "writing_memory_sources",
                                                  "matter_sync_queue",
                                                  "matter_sync_state",
                                                  "chamber_sync_cursors",
                                                  "sync_outbox",
                                                  "matter_consent_receipts",
                                                  "ingestion_jobs",
                                                  "document_versions",
                                                  "document_chunks",
                                                  "matter_chats",
                                                  "style_guides",
                                                  "prompt_bookmarks"};
    return kNames;
}

}  // namespace pelmiran
