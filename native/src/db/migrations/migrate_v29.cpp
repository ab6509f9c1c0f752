// Version 29 keeps where the words of each recognised page lie on its picture: with the spans
// once a job completes, and beside each recognised page kept while a job runs, so a resumed job
// still has the places of the pages it read before. The table is created only when missing and
// the column added only when missing, so a re-run after an interrupted upgrade changes nothing.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"document_recognised_pages", "word_layer_json", "TEXT"},
};

}  // namespace

Status migrate_v29(Database& db) {
    if (auto r = db.exec(sql_file("v29/recognised_word_layers.sql")); !r.ok())
        return Err(fmt::format("Migration v29 could not keep the places of recognised words: {}",
                               r.error()));
    return add_missing_columns(db, 29, kColumns);
}

}  // namespace pelmiran::migrations
