/*
 * Walks the migration list in order and skips the versions the schema_migrations ledger already
 * holds. A pending version runs its SQL statements, then its routine if it has one, then a
 * foreign-key check if it asks for one, and only then gets its ledger row. Later versions
 * therefore see the schema that earlier ones left, and a failure in a late version also undoes the
 * ones before it. The UUID setting is converged after the commit.
 */
#include "db/migration_runner.h"

#include <fmt/format.h>

#include "db/schema_probes.h"
#include "db/transaction.h"

namespace pelmiran {
namespace {

// Counts rows of the ledger for one version; a failed count reads as "not applied".
Result<bool> version_applied(Database& db, int version) {
    auto st = db.prepare("SELECT count(*) FROM schema_migrations WHERE version = ?1");
    if (!st.ok()) return Err(fmt::format("Migration prep error: {}", st.error()));
    (void)st->bind_int64(1, version);
    auto row = st->step();
    if (!row.ok() || !row.value()) return false;
    return st->column_int64(0) > 0;
}

Status foreign_key_check(Database& db, int version) {
    auto count = db.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!count.ok())
        return Err(
            fmt::format("Migration v{} foreign-key check failed: {}", version, count.error()));
    if (count.value() > 0)
        return Err(
            fmt::format("Migration v{} found {} foreign-key violation(s)", version, count.value()));
    return Ok();
}

Status apply_all(Database& db, std::string_view uuid, std::span<const Migration> list) {
    // The ledger has to exist before version_applied can prepare its count; on a database that
    // already has one, this changes nothing.
    if (auto r = db.exec("CREATE TABLE IF NOT EXISTS schema_migrations ("
                         "version INTEGER PRIMARY KEY, "
                         "applied_at TEXT DEFAULT (datetime('now', 'utc')))");
        !r.ok())
        return Err(fmt::format("Failed to create migrations table: {}", r.error()));

    for (const Migration& m : list) {
        PELMIRAN_TRY_ASSIGN(auto applied, version_applied(db, m.version));
        if (applied) continue;

        for (const std::string& sql : m.statements) {
            if (auto r = db.exec(sql); !r.ok())
                return Err(fmt::format("Migration failed at v{} execution: {}\nSQL: {}", m.version,
                                       r.error(), sql));
        }
        // The routine runs after the version's plain statements, so it can rely on the tables and
        // columns they made.
        if (m.routine) {
            if (auto r = m.routine(db, uuid); !r.ok()) return r;
        }
        if (m.foreign_key_check_after) {
            if (auto r = foreign_key_check(db, m.version); !r.ok()) return r;
        }
        // Recorded last, so a ledger row stands for a version whose statements, routine and check
        // all succeeded.
        auto st = db.prepare("INSERT INTO schema_migrations (version) VALUES (?1)");
        if (!st.ok())
            return Err(
                fmt::format("Failed to record migration version {}: {}", m.version, st.error()));
        (void)st->bind_int64(1, m.version);
        if (auto r = st->run(); !r.ok())
            return Err(
                fmt::format("Failed to record migration version {}: {}", m.version, r.error()));
    }
    return Ok();
}

}  // namespace

Status run_workspace_migrations(Database& db, std::string_view workspace_uuid,
                                std::span<const Migration> list) {
    // Immediate: a second process opening the same new workspace waits here for the first
    // one's migrations, then finds every version recorded, instead of failing half-way.
    PELMIRAN_TRY(in_transaction(
        db, TransactionMode::Immediate,
        [](TransactionStep step, const Error& error) {
            if (step == TransactionStep::Begin)
                return Err(fmt::format("Failed to start transaction: {}", error.message));
            return Err(
                fmt::format("Failed to commit database migrations transaction: {}", error.message));
        },
        [&](Database& db) { return apply_all(db, workspace_uuid, list); }));
    // Runs outside the transaction and even when no version was pending; a failure here is
    // returned, but the committed migrations stay.
    return converge_workspace_uuid_setting(db, workspace_uuid);
}

}  // namespace pelmiran
