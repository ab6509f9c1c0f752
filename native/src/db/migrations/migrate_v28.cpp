// Version 28 keeps a scan's recognised pages as they finish, each under the extraction
// generation its job will stamp, so a job cut short resumes at the first page it lacks instead
// of reading the whole scan again; the job carries that generation from its first start. The
// table is created only when missing and the column added only when missing, so a re-run after
// an interrupted upgrade changes nothing.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"document_jobs", "extraction_generation_id", "TEXT"},
};

}  // namespace

Status migrate_v28(Database& db) {
    if (auto r = db.exec(sql_file("v28/document_recognised_pages.sql")); !r.ok())
        return Err(fmt::format("Migration v28 could not keep recognised pages: {}", r.error()));
    return add_missing_columns(db, 28, kColumns);
}

}  // namespace pelmiran::migrations
