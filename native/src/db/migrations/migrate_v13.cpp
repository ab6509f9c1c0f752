// Version 13 clears out what an earlier product generation left behind (cloud sync, AI
// analysis and writing-memory tables and columns) and rebuilds citations and deadlines so every
// row satisfies the current CHECK lists.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/migrations.h"
#include "db/migrations/routines.h"
#include "db/schema_probes.h"

namespace pelmiran::migrations {
namespace {

struct LegacyColumn {
    std::string_view table;
    std::string_view column;
};

// In removal order. An earlier generation added these to the matter tables.
constexpr LegacyColumn kLegacyColumns[] = {
    {"matters", "cloud_matter_id"},
    {"matters", "chamber_id"},
    {"matters", "sync_access"},
    {"graph_nodes", "matter_id"},
    {"graph_nodes", "is_staging"},
    {"graph_edges", "matter_id"},
    {"graph_edges", "is_staging"},
    {"chronology", "is_user_authored"},
    {"chronology", "provenance_proposal_id"},
    {"parties", "is_user_authored"},
    {"parties", "provenance_proposal_id"},
    {"evidence", "is_user_authored"},
    {"evidence", "provenance_proposal_id"},
    {"tasks", "is_user_authored"},
    {"tasks", "provenance_proposal_id"},
};

// IF EXISTS lets a database that never had these tables pass through unchanged. The first failed
// drop ends the loop, and its message names the table.
Status drop_legacy_tables(Database& db) {
    for (std::string_view name : legacy_table_names()) {
        if (auto r = db.exec(fmt::format("DROP TABLE IF EXISTS \"{}\";", name)); !r.ok())
            return Err(fmt::format("Unable to remove legacy table {}: {}", name, r.error()));
    }
    return Ok();
}

Status drop_legacy_columns(Database& db) {
    for (const LegacyColumn& c : kLegacyColumns) {
        // A missing table answers false just as a missing column does, so both cases are skipped
        // and the list can name tables that this database may lack.
        PELMIRAN_TRY_ASSIGN(auto present, table_has_column(db, c.table, c.column));
        if (!present) continue;
        // SQLite refuses to drop a column that an index, a view or a key constraint still uses;
        // such a leftover fails the migration here.
        auto r = db.exec(fmt::format("ALTER TABLE \"{}\" DROP COLUMN \"{}\";", c.table, c.column));
        if (!r.ok())
            return Err(fmt::format("Unable to remove legacy column {}.{}: {}", c.table, c.column,
                                   r.error()));
    }
    return Ok();
}

Status rebuild_citations(Database& db) {
    // Asked before the rebuild script runs, while the table still has the shape that the earlier
    // versions left.
    PELMIRAN_TRY_ASSIGN(auto has_reference, table_has_column(db, "citations", "source_reference"));
    // An earlier generation's citations had no source_reference: those rows carry NULL.
    const std::string_view carried = has_reference ? "source_reference" : "NULL";

    // The table definition is read from version 1's file, not from a second copy, so an edit to
    // that file changes this rebuild too.
    const std::string rebuild = fill(sql_file("v13/citations-rebuild.sql"), "citations_table",
                                     unconditional_create(sql_file("v01/03-citations.sql")));
    if (auto r = db.exec(rebuild); !r.ok())
        return Err(fmt::format("Unable to rebuild citations schema: {}", r.error()));
    // With the column present the copy script selects source_reference; without it the same place
    // in the script becomes NULL, so one script serves both shapes.
    if (auto r = db.exec(fill(sql_file("v13/citations-copy.sql"), "source_reference", carried));
        !r.ok())
        return Err(
            fmt::format("Unable to preserve citations during schema rebuild: {}", r.error()));
    return Ok();
}

}  // namespace

// Needs one script only, because nothing in it depends on which columns the old table had. It
// stands outside the unnamed namespace, so other files can link to it.
Status rebuild_deadlines(Database& db) {
    const std::string batch = fill(sql_file("v13/deadlines-rebuild.sql"), "deadlines_table",
                                   unconditional_create(sql_file("v01/08-deadlines.sql")));
    if (auto r = db.exec(batch); !r.ok())
        return Err(fmt::format("Unable to rebuild deadlines schema: {}", r.error()));
    return Ok();
}

// Opens no transaction of its own: when a step fails, undoing the steps before it is left to the
// transaction the caller holds. Legacy tables and columns go first, so the rebuilds work on a
// schema already cleared of them.
Status migrate_v13(Database& db, std::string_view workspace_uuid) {
    if (auto r = drop_legacy_tables(db); !r.ok()) return r;
    if (auto r = drop_legacy_columns(db); !r.ok()) return r;
    if (auto r = rebuild_citations(db); !r.ok()) return r;
    if (auto r = rebuild_deadlines(db); !r.ok()) return r;
    if (auto r = db.exec(sql_file("v13/obsolete-settings.sql")); !r.ok())
        return Err(fmt::format("Unable to clean obsolete AI and sync settings: {}", r.error()));
    // Done here within the migration, after the settings clean-up; run_workspace_migrations does
    // it once more after the commit.
    return converge_workspace_uuid_setting(db, workspace_uuid);
}

}  // namespace pelmiran::migrations
