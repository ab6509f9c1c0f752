// Version 14 introduces the current data model (revision counters, canonical legal entities,
// versioned documents and artefacts) and carries the earlier generation's documents and drafting
// history over into it.
#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"

namespace pelmiran::migrations {
namespace {

// SQLite sets limits on a column added to a table with rows: NOT NULL needs a default that is not
// NULL, and with foreign keys enforced a REFERENCES column must default to NULL. Hence
// event_version and kind carry defaults, while the reference columns stay nullable.
constexpr AddedColumn kColumns[] = {
    {"audit_events", "event_version", "INTEGER NOT NULL DEFAULT 1 CHECK(event_version > 0)"},
    {"audit_events", "revision", "INTEGER CHECK(revision >= 0)"},
    {"audit_events", "command_id", "TEXT"},
    {"audit_events", "command_hash", "TEXT"},
    {"documents", "current_version_id", "TEXT REFERENCES document_versions(id) ON DELETE SET NULL"},
    {"documents", "kind",
     "TEXT NOT NULL DEFAULT 'source' CHECK(kind IN ('source', 'draft', 'filing', 'correspondence', "
     "'other'))"},
    {"documents", "created_at", "TEXT"},
    {"evidence", "source_snapshot_id", "TEXT REFERENCES source_snapshots(id) ON DELETE SET NULL"},
    {"citations", "legal_proposition_id",
     "TEXT REFERENCES legal_propositions(id) ON DELETE SET NULL"},
    {"citations", "source_snapshot_id", "TEXT REFERENCES source_snapshots(id) ON DELETE SET NULL"},
};

// Puts the step's own wording before SQLite's message, so the error tells which script failed.
Status batch(Database& db, std::string_view file, std::string_view failure) {
    if (auto r = db.exec(sql_file(file)); !r.ok())
        return Err(fmt::format("{}: {}", failure, r.error()));
    return Ok();
}

}  // namespace

Status migrate_v14(Database& db, std::string_view workspace_uuid) {
    // SQLite does not look for the referenced table when it adds a column, so this can come before
    // the schema script.
    if (auto r = add_missing_columns(db, 14, kColumns); !r.ok()) return r;
    if (auto r = batch(db, "v14/schema.sql", "Migration v14 schema creation failed"); !r.ok())
        return r;
    if (auto r = batch(db, "v14/citations.sql", "Migration v14 citations alignment failed");
        !r.ok())
        return r;
    if (auto r = batch(db, "v14/evidence.sql", "Migration v14 evidence alignment failed"); !r.ok())
        return r;

    {
        // The UUID is bound as a parameter, which a plain script run cannot do. The enclosing
        // block destroys the statement before the backfill script starts, so it holds nothing open
        // on the tables.
        constexpr std::string_view kFailure = "Migration v14 workspace revision backfill failed";
        auto st = db.prepare(sql_file("v14/workspace-revision.sql"));
        if (!st.ok()) return Err(fmt::format("{}: {}", kFailure, st.error()));
        if (auto b = st->bind_text(1, workspace_uuid); !b.ok())
            return Err(fmt::format("{}: {}", kFailure, b.error()));
        if (auto r = st->run(); !r.ok()) return Err(fmt::format("{}: {}", kFailure, r.error()));
    }
    // Comes last because it fills the tables and columns that the steps above put in place.
    return batch(db, "v14/backfill.sql", "Migration v14 canonical backfill failed");
}

}  // namespace pelmiran::migrations
