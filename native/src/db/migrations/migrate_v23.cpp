// Version 23 rebuilds the span index so combining marks (Indic vowel signs, the virama) are
// word characters, refilled from the stored spans, and gives extraction jobs the page they are
// recognising. Inside the runner's transaction: a failure leaves the old index as it was.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"document_jobs", "progress_page", "INTEGER CHECK(progress_page IS NULL OR progress_page > 0)"},
    {"document_jobs", "progress_pages",
     "INTEGER CHECK(progress_pages IS NULL OR progress_pages > 0)"},
};

}  // namespace

Status migrate_v23(Database& db) {
    for (const char* file : {"v23/drop-extraction_spans_fts.sql", "v23/extraction_spans_fts.sql",
                             "v23/refill-extraction_spans_fts.sql"})
        if (auto r = db.exec(sql_file(file)); !r.ok())
            return Err(fmt::format("Migration v23 span index rebuild failed: {}", r.error()));
    return add_missing_columns(db, 23, kColumns);
}

}  // namespace pelmiran::migrations
