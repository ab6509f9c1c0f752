/*
 * Adds columns to tables that may already have some of them. SQLite's ADD COLUMN has no IF NOT
 * EXISTS form, so add_missing_columns asks table_has_column first and alters the table only where
 * the column is absent.
 */
#include <string>

#include <fmt/format.h>

#include "db/migrations/routines.h"

namespace pelmiran::migrations {

Result<bool> table_has_column(Database& db, std::string_view table, std::string_view column) {
    std::string name(table);
    std::erase(name, '"');
    // Table names come from the versions' fixed lists, never from outside input.
    auto st = db.prepare(fmt::format("PRAGMA table_info('{}')", name));
    if (!st.ok()) return Err(fmt::format("Unable to inspect {} columns: {}", table, st.error()));
    for (;;) {
        auto row = st->step();
        if (!row.ok())
            return Err(fmt::format("Unable to inspect {} columns: {}", table, row.error()));
        // table_info gives no rows for an unknown table, so a missing table answers false, not an
        // error.
        if (!row.value()) return false;
        // Column 1 of table_info is the column's name; the comparison is case-sensitive.
        if (st->column_text(1) == column) return true;
    }
}

Status add_missing_columns(Database& db, int version, std::span<const AddedColumn> columns) {
    for (const AddedColumn& c : columns) {
        PELMIRAN_TRY_ASSIGN(auto present, table_has_column(db, c.table, c.column));
        if (present) continue;
        auto r = db.exec(
            fmt::format("ALTER TABLE {} ADD COLUMN {} {};", c.table, c.column, c.definition));
        if (!r.ok())
            return Err(fmt::format("Migration v{} could not add {}.{}: {}", version, c.table,
                                   c.column, r.error()));
    }
    return Ok();
}

}  // namespace pelmiran::migrations
