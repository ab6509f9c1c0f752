// Version 15 lays the document foundation (life-cycle and extraction columns, located text
// spans with their full-text index, the import journal, job and review queues, the backup
// schedule and two guard triggers). Version 16 creates the local record of AI runs.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"documents", "lifecycle_state",
     "TEXT NOT NULL DEFAULT 'active' CHECK(lifecycle_state IN ('active','archived','tombstoned'))"},
    {"documents", "tombstoned_at", "TEXT"},
    {"document_versions", "source_hash", "TEXT"},
    {"document_versions", "custody_path", "TEXT"},
    {"document_versions", "predecessor_version_id",
     "TEXT REFERENCES document_versions(id) ON DELETE RESTRICT"},
    {"document_versions", "lifecycle_state",
     "TEXT NOT NULL DEFAULT 'active' CHECK(lifecycle_state IN "
     "('active','superseded','archived','tombstoned'))"},
    {"document_versions", "extraction_state",
     "TEXT NOT NULL DEFAULT 'pending' CHECK(extraction_state IN "
     "('pending','running','complete','limited','needs_ocr','unsupported','failed','cancelled'))"},
    {"document_versions", "extraction_quality",
     "TEXT NOT NULL DEFAULT 'pending' CHECK(extraction_quality IN "
     "('pending','good','limited','unavailable','failed'))"},
    {"document_versions", "language", "TEXT"},
    {"document_versions", "page_count", "INTEGER CHECK(page_count IS NULL OR page_count > 0)"},
    {"document_versions", "quality_report_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"document_versions", "finalized_at", "TEXT"},
};

}  // namespace

Status migrate_v15(Database& db) {
    // The span index needs FTS5; check before changing anything so an engine without it
    // leaves the database as it was.
    {
        auto st = db.prepare("SELECT sqlite_compileoption_used('ENABLE_FTS5')");
        if (!st.ok())
            return Err(
                fmt::format("Migration v15 could not test SQLCipher FTS5 support: {}", st.error()));
        auto row = st->step();
        if (!row.ok())
            return Err(fmt::format("Migration v15 could not test SQLCipher FTS5 support: {}",
                                   row.error()));
        if (!row.value())
            return Err("Migration v15 could not test SQLCipher FTS5 support: no result row");
        if (st->column_int64(0) != 1)
            return Err("Migration v15 requires FTS5 in the bundled SQLCipher build");
    }
    if (auto r = add_missing_columns(db, 15, kColumns); !r.ok()) return r;
    if (auto r = db.exec(sql_file("v15/document-foundation.sql")); !r.ok())
        return Err(fmt::format("Migration v15 document foundation failed: {}", r.error()));
    return Ok();
}

Status migrate_v16(Database& db) {
    const std::string batch =
        fmt::format("{}\n{}\n{}", sql_file("v16/run_outbox.sql"),
                    sql_file("v16/run_outbox_indexes.sql"), sql_file("v16/run_outbox_events.sql"));
    if (auto r = db.exec(batch); !r.ok())
        return Err(fmt::format("Migration v16 desktop runtime boundary failed: {}", r.error()));
    return Ok();
}

}  // namespace pelmiran::migrations
