#include "document_foundation/operations/tombstone.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "db/transaction.h"
#include "db/workspace_connection.h"
#include "document_foundation/operations/matter_change.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/operations/statements.h"
#include "fs_util/crash_points.h"
#include "fs_util/posix_file.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kVersionNotFound = "Document version was not found";

NativeError foundation_failed(std::string message) {
    return native_error_with_message("DOCUMENT_FOUNDATION_FAILED", std::move(message));
}

struct Target {
    std::string id, document_id, custody_path, source_hash, matter_id;
    bool finalized = false;
};

// The lifecycle state is not looked at: a tombstoned version is read like any other. A version
// attached but never taken into custody has no custody path and is not found.
Result<Target> read_target(Database& db, std::string_view version_id) {
    PELMIRAN_TRY_ASSIGN(auto stmt,
                        db.cached("SELECT v.document_id, v.custody_path, v.source_hash, "
                                  "d.matter_id, v.finalized_at IS NOT NULL FROM document_versions "
                                  "v JOIN documents d ON d.id=v.document_id WHERE v.id=?1"));
    PELMIRAN_TRY(stmt->bind_all(version_id));
    PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
    if (!row) return Err(std::string(kVersionNotFound));
    Target t;
    t.id = version_id;
    PELMIRAN_TRY_ASSIGN(t.document_id, stmt->read_named<std::string>(0));
    PELMIRAN_TRY_ASSIGN(t.custody_path, stmt->read_named<std::string>(1));
    PELMIRAN_TRY_ASSIGN(t.source_hash, stmt->read_named<std::string>(2));
    PELMIRAN_TRY_ASSIGN(t.matter_id, stmt->read_named<std::string>(3));
    PELMIRAN_TRY_ASSIGN(auto finalized, stmt->read_named<std::int64_t>(4));
    t.finalized = finalized != 0;
    return t;
}

// Other versions not tombstoned that use the same custody file: their bytes must stay.
Result<std::int64_t> count_live_sharers(Database& db, const Target& t) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached("SELECT COUNT(*) FROM document_versions WHERE "
                                             "custody_path=?1 AND lifecycle_state!='tombstoned' "
                                             "AND id<>?2"));
    PELMIRAN_TRY(stmt->bind_all(t.custody_path, t.id));
    PELMIRAN_TRY(stmt->step());
    return stmt->read_named<std::int64_t>(0);
}

// Steps 10-17 of the tombstone, inside its transaction; on failure the caller puts the bytes
// back.
Status commit_tombstone(Database& db, const Target& t, std::string_view journal_id,
                        std::string_view audit_id, std::string_view payload,
                        std::int64_t expected) {
    PELMIRAN_TRY(
        execute(db, "UPDATE document_versions SET lifecycle_state='tombstoned' WHERE id=?1", t.id));
    // The spans stay for what cited them; only the search index forgets the version.
    PELMIRAN_TRY(
        execute(db, "DELETE FROM extraction_spans_fts WHERE document_version_id=?1", t.id));
    PELMIRAN_TRY(execute(db,
                         "UPDATE documents SET lifecycle_state='tombstoned',tombstoned_at=datetime("
                         "'now','utc') WHERE id=?1 AND current_version_id=?2",
                         t.document_id, t.id));
    PELMIRAN_TRY_ASSIGN(bool raised, raise_matter_revision(db, t.matter_id, expected));
    if (!raised) return Err("Revision changed while tombstoning document");
    PELMIRAN_TRY(insert_version_audit(
        db, {audit_id, t.matter_id, "document.tombstoned", t.id, payload, expected + 1}));
    return set_journal_stage(db, journal_id, "finalized");
}

}  // namespace

std::string trash_relative_path(std::string_view source_hash) {
    return std::string(kTrashFolder) + "/" + std::string(source_hash) + ".deleted";
}

Result<std::int64_t, NativeError> tombstone_version(WorkspaceConnection& connection,
                                                    const fs::path& workspace,
                                                    std::string_view document_version_id,
                                                    std::int64_t expected) {
    Database& db = connection.db;
    auto target = read_target(db, document_version_id);
    if (!target.ok()) return foundation_failed(std::string(kVersionNotFound));
    const Target& t = target.value();

    auto revision = read_matter_revision(db, t.matter_id);
    if (!revision.ok()) return foundation_failed(revision.error());
    if (revision.value() != expected) return revision_conflict_error(revision.value());

    const std::string journal_id = random_prefixed_id("document-delete");
    const std::string audit_id = random_prefixed_id("audit");
    const std::string trash_text = trash_relative_path(t.source_hash);
    OrderedJson payload_record = OrderedJson::object();
    payload_record["sourceHash"] = t.source_hash;
    payload_record["trashPath"] = trash_text;
    const std::string payload = json_text(payload_record);

    // Outside any transaction: the intent stays whatever happens next, for recovery to settle.
    if (auto s = execute(db,
                         "INSERT INTO document_import_journal(id,operation,matter_id,document_id,"
                         "document_version_id,source_path,custody_path,source_hash,stage) "
                         "VALUES(?1,'delete',?2,?3,?4,?5,?6,?7,'intent')",
                         journal_id, t.matter_id, t.document_id, t.id, t.custody_path, trash_text,
                         t.source_hash);
        !s.ok())
        return foundation_failed(s.error());
    crash_point(crash_steps::kTombstoneIntent);

    auto sharers = count_live_sharers(db, t);
    if (!sharers.ok()) return foundation_failed(sharers.error());

    // Only bytes this store took into custody ever move: a version carried over from an older
    // workspace may name the user's own file (anywhere on disk) and a fingerprint that is no
    // file name. Such a version is tombstoned in the rows alone, as shared bytes are.
    const bool in_custody =
        t.finalized && is_custody_path(t.custody_path) && is_trash_path(trash_text);
    std::optional<EntryBelow> custody, trash;
    if (sharers.value() == 0 && in_custody) {
        // Both folders are reached without following a link, and the bytes move only between
        // them: a link planted at the trash or on the custody road never takes them elsewhere.
        auto trash_place = open_storage_entry(workspace, trash_text, MakeFolders::Yes, "");
        if (!trash_place.ok()) return foundation_failed(trash_place.error());
        auto custody_place = open_storage_entry(workspace, t.custody_path, MakeFolders::No,
                                                "Unable to move custody bytes to trash: ");
        if (!custody_place.ok()) return foundation_failed(custody_place.error());
        trash = std::move(trash_place).value();
        custody = std::move(custody_place).value();
        // The trash name is the content hash, so a file already there holds the same bytes.
        if (::renameat(custody->folder.get(), custody->name.c_str(), trash->folder.get(),
                       trash->name.c_str()) != 0)
            return foundation_failed("Unable to move custody bytes to trash: " + os_error(errno));
        crash_point(crash_steps::kTombstoneTrashed);
        if (auto s = set_journal_stage(db, journal_id, "custody"); !s.ok())
            return foundation_failed(s.error());
        crash_point(crash_steps::kTombstoneCustody);
    }

    // Writing transactions begin IMMEDIATE, so another window's writer makes this one wait
    // within the busy timeout instead of failing at the first update.
    if (auto s = in_transaction(
            connection, TransactionMode::Immediate,
            [](TransactionStep, const Error& error) { return error; },
            [&](Database& db) {
                return commit_tombstone(db, t, journal_id, audit_id, payload, expected);
            });
        !s.ok()) {
        // Back only onto a free custody name, in one exclusive move: a file that appeared
        // there meanwhile is never replaced. A failure leaves the bytes in the trash for
        // recovery, which the journal's 'custody' row points at.
        if (trash)
            (void)rename_no_replace_at(trash->folder.get(), trash->name.c_str(),
                                       custody->folder.get(), custody->name.c_str());
        return foundation_failed(s.error());
    }
    return expected + 1;
}

}  // namespace pelmiran::document_foundation
