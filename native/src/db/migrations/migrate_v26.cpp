// Version 26 records who verified a citation and when. Adding only what is missing lets the
// version run again over a database that already has either column.
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

constexpr AddedColumn kColumns[] = {
    {"citations", "verified_by", "TEXT"},
    {"citations", "verified_at", "TEXT"},
};

}  // namespace

Status migrate_v26(Database& db) {
    return add_missing_columns(db, 26, kColumns);
}

}  // namespace pelmiran::migrations
