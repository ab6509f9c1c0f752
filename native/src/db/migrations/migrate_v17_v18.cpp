// Version 17 pins every finished extraction to a generation (identifier, version label,
// completion digest, revision) and adds the matter-intelligence artefact kind. Version 18
// rebuilds the run outbox tables so their definitions are exactly the current ones whatever an
// older table looked like.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/migrations/migration_sql.h"
#include "db/migrations/routines.h"
#include "db/schema_probes.h"
#include "json/canonical.h"

namespace pelmiran::migrations {
namespace {

// Existing rows get NULL in the three text columns and revision 0; the backfill in migrate_v17
// then fills in the generation.
constexpr AddedColumn kColumns[] = {
    {"document_versions", "extraction_generation_id", "TEXT"},
    {"document_versions", "extraction_version", "TEXT"},
    {"document_versions", "extraction_completion_digest", "TEXT"},
    {"document_versions", "extraction_revision",
     "INTEGER NOT NULL DEFAULT 0 CHECK(extraction_revision >= 0)"},
};

// Used in both directions by pin_generation: put before a bare source hash, and cut by its length
// from the finished digest.
constexpr std::string_view kDigestPrefix = "sha256:";

// A copy of one scanned row, so that it outlives the statement it came from.
struct PendingVersion {
    std::string id;
    std::string source_hash;
};

// Reads the whole list before returning, so the scan's statement is finished before pin_generation
// updates rows of the same table. A NULL in either column fails the migration instead of skipping
// the row, since the digest needs both values.
Result<std::vector<PendingVersion>> scan_unpinned_versions(Database& db) {
    constexpr std::string_view kFailure = "Migration v17 backfill scan failed";
    auto st = db.prepare(sql_file("v17/backfill-scan.sql"));
    if (!st.ok()) return Err(fmt::format("{}: {}", kFailure, st.error()));
    std::vector<PendingVersion> out;
    for (;;) {
        auto row = st->step();
        if (!row.ok()) return Err(fmt::format("{}: {}", kFailure, row.error()));
        if (!row.value()) return out;
        auto id = st->column_text_opt(0);
        auto source_hash = st->column_text_opt(1);
        // SQLite allows NULL in a primary key that is neither INTEGER nor declared NOT NULL, so
        // the id is checked as well.
        if (!id) return Err(fmt::format("{}: document version id is NULL", kFailure));
        if (!source_hash) return Err(fmt::format("{}: source_hash of {} is NULL", kFailure, *id));
        out.push_back({std::move(*id), std::move(*source_hash)});
    }
}

// Keeps the row order of the scan script. That order is part of the digest, because canonical JSON
// sorts object keys but not array elements. A version without spans gives an empty array and is
// still pinned.
Result<Json> span_records(Database& db, const std::string& version_id) {
    constexpr std::string_view kFailure = "Migration v17 span scan failed";
    auto st = db.prepare(sql_file("v17/span-scan.sql"));
    if (!st.ok()) return Err(fmt::format("{}: {}", kFailure, st.error()));
    if (auto b = st->bind_text(1, version_id); !b.ok())
        return Err(fmt::format("{}: {}", kFailure, b.error()));
    Json spans = Json::array();
    for (;;) {
        auto row = st->step();
        if (!row.ok()) return Err(fmt::format("{}: {}", kFailure, row.error()));
        if (!row.value()) return spans;
        spans.push_back(span_digest_record(*st));
    }
}

// Builds one record from the version and its spans, hashes its canonical bytes, stores the result
// and then writes the audit entry. For example, a source hash "ab12" enters the record as
// "sha256:ab12", and a digest "sha256:9f03" gives the generation "extraction-generation:9f03"
// (both shortened here).
Status pin_generation(Database& db, const PendingVersion& version) {
    auto spans = span_records(db, version.id);
    PELMIRAN_TRY(spans);

    // Stored source hashes come both bare and prefixed; the record always carries the prefix
    // so the digest does not depend on which.
    const std::string source_hash = version.source_hash.starts_with(kDigestPrefix)
                                        ? version.source_hash
                                        : std::string(kDigestPrefix) + version.source_hash;
    // The key names and values here are the digest's input: renaming or adding a key changes the
    // generation computed from the same data. As the version id is included, two versions with
    // identical text still get different generations.
    Json record = {{"documentVersionId", version.id},
                   {"sourceHash", source_hash},
                   {"spans", std::move(*spans)}};
    auto bytes = canonical_json_bytes(record);
    if (!bytes.ok())
        return Err(fmt::format("Migration v17 digest encoding failed: {}", bytes.error()));
    const std::string digest = content_digest(bytes.value());
    // Stored data fixes this form: 64 hexadecimal digits, the digest without its prefix.
    const std::string generation_id =
        "extraction-generation:" + digest.substr(kDigestPrefix.size());

    {
        constexpr std::string_view kFailure = "Migration v17 extraction backfill failed";
        auto st = db.prepare(sql_file("v17/generation-update.sql"));
        if (!st.ok()) return Err(fmt::format("{}: {}", kFailure, st.error()));
        (void)st->bind_text(1, version.id);
        (void)st->bind_text(2, generation_id);
        (void)st->bind_text(3, digest);
        if (auto r = st->run(); !r.ok()) return Err(fmt::format("{}: {}", kFailure, r.error()));
    }
    // Runs after the update has succeeded; a failure here fails the whole migration, so the
    // caller's rollback takes the pinned generation away too.
    constexpr std::string_view kFailure = "Migration v17 extraction audit backfill failed";
    auto st = db.prepare(sql_file("v17/generation-audit.sql"));
    if (!st.ok()) return Err(fmt::format("{}: {}", kFailure, st.error()));
    (void)st->bind_text(1, version.id);
    if (auto r = st->run(); !r.ok()) return Err(fmt::format("{}: {}", kFailure, r.error()));
    return Ok();
}

}  // namespace

// Reads by position, so a SELECT used with it must give ordinal, page, paragraph, start, end and
// text in that order. A NULL paragraph stays null, because column_int64 would turn it into 0 and
// so change the digest. The text enters as its hash, which keeps the record small.
Json span_digest_record(const Statement& row) {
    return Json{{"ordinal", row.column_int64(0)},
                {"page", row.column_int64(1)},
                {"paragraph", row.column_is_null(2) ? Json(nullptr) : Json(row.column_int64(2))},
                {"startOffset", row.column_int64(3)},
                {"endOffset", row.column_int64(4)},
                {"textHash", content_digest(row.column_text(5))}};
}

Status migrate_v17(Database& db) {
    // The artefact rebuild below empties and refills tables that reference each other; keys
    // are enforced at commit instead of statement by statement.
    if (auto r = db.exec("PRAGMA defer_foreign_keys=ON;"); !r.ok())
        return Err(fmt::format("Migration v17 could not defer foreign keys: {}", r.error()));
    // The scan and update scripts below work with these columns, so they have to exist first.
    if (auto r = add_missing_columns(db, 17, kColumns); !r.ok()) return r;

    PELMIRAN_TRY_ASSIGN(auto pending, scan_unpinned_versions(db));
    for (const PendingVersion& version : pending)
        if (auto r = pin_generation(db, version); !r.ok()) return r;

    if (auto r = db.exec(sql_file("v17/artefact-kind.sql")); !r.ok())
        return Err(fmt::format("Migration v17 artefact constraint failed: {}", r.error()));

    // With keys deferred, a broken reference would otherwise show only as a failed commit;
    // counting here gives an error that names the version.
    auto violations = db.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!violations.ok())
        return Err(fmt::format("Migration v17 foreign-key check failed: {}", violations.error()));
    if (violations.value() > 0)
        return Err(
            fmt::format("Migration v17 found {} foreign-key violation(s)", violations.value()));

    // Like integrity_check, but it does not compare index contents with their tables, which makes
    // it quicker on a large database.
    auto check = db.prepare("PRAGMA quick_check");
    if (!check.ok()) return Err(fmt::format("Migration v17 quick check failed: {}", check.error()));
    auto row = check->step();
    if (!row.ok()) return Err(fmt::format("Migration v17 quick check failed: {}", row.error()));
    if (!row.value()) return Err("Migration v17 quick check failed: no result");
    // A sound database answers with the single row "ok"; otherwise each row describes a problem,
    // and the first one is reported.
    if (auto first = check->column_text(0); first != "ok")
        return Err(fmt::format("Migration v17 quick check failed: {}", first));
    return Ok();
}

Status migrate_v18(Database& db) {
    // Has to come before the batch, while the old tables are still there for the copy scripts to
    // read.
    if (auto r = converge_run_outbox_columns(db); !r.ok()) return r;
    // The order matters: each table is created just before the script that fills it, and the
    // events table follows the outbox. The definitions are version 16's own files, so an edit
    // there changes both what version 16 creates and what is rebuilt here.
    const std::string batch = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}", sql_file("v18/rebuild-head.sql"),
        unconditional_create(sql_file("v16/run_outbox.sql")), sql_file("v18/run_outbox-copy.sql"),
        unconditional_create(sql_file("v16/run_outbox_events.sql")),
        sql_file("v18/run_outbox_events-copy.sql"), sql_file("v18/rebuild-tail.sql"));
    if (auto r = db.exec(batch); !r.ok())
        return Err(fmt::format("Migration v18 approval outbox state failed: {}", r.error()));
    return Ok();
}

}  // namespace pelmiran::migrations
