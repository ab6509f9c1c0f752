// Recovery of the import journal: what an interrupted import, adoption or tombstone left behind.
// Every stored path comes from a database that may have been received from elsewhere, so a file
// is touched only through folders opened one component at a time from the workspace folder,
// never following a link, and only when the stored text has the shape of its role.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app_log.h"
#include "db/sqlite.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/operations/statements.h"
#include "fs_util/posix_file.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

// Removes the entry (a file or a link, never a folder); failures are ignored, as recovery of
// the row does not depend on them.
void remove_below(const fs::path& workspace, std::string_view relative) {
    auto place = open_entry_below(workspace, relative, MakeFolders::No);
    if (place.ok()) (void)::unlinkat(place->folder.get(), place->name.c_str(), 0);
}

// Whether anything stands at the name (a link counts, and is never followed).
bool exists_at(const EntryBelow& place) {
    struct stat st {};
    return ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}
bool regular_at(const EntryBelow& place) {
    struct stat st {};
    return ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

void log_left_alone(std::string_view journal_id, std::string_view what) {
    log_warn("document recovery settled journal row " + std::string(journal_id) +
             " without touching its " + std::string(what) + ": the stored path is not one of ours");
}

template <class... Args>
Result<bool> exists(Database& db, std::string_view sql, const Args&... args) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.cached(sql));
    PELMIRAN_TRY(stmt->bind_all(args...));
    PELMIRAN_TRY(stmt->step());
    PELMIRAN_TRY_ASSIGN(auto yes, stmt->read_named<std::int64_t>(0));
    return yes != 0;
}

struct ImportRow {
    std::string id, staging, custody, hash, version;
};

Result<std::vector<ImportRow>> unfinished_imports(Database& db) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached("SELECT id,COALESCE(staging_path,''),custody_path,source_hash,"
                  "COALESCE(document_version_id,'') FROM document_import_journal WHERE "
                  "operation='import' AND stage IN ('intent','staged','custody') ORDER BY "
                  "created_at,id"));
    std::vector<ImportRow> rows;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        ImportRow r;
        PELMIRAN_TRY_ASSIGN(r.id, stmt->read_named<std::string>(0));
        PELMIRAN_TRY_ASSIGN(r.staging, stmt->read_named<std::string>(1));
        PELMIRAN_TRY_ASSIGN(r.custody, stmt->read_named<std::string>(2));
        PELMIRAN_TRY_ASSIGN(r.hash, stmt->read_named<std::string>(3));
        PELMIRAN_TRY_ASSIGN(r.version, stmt->read_named<std::string>(4));
        rows.push_back(std::move(r));
    }
    return rows;
}

Status settle_import(Database& db, const fs::path& workspace, const ImportRow& r) {
    // Committed means the row's own version carries its bytes. The hash alone, over every
    // matter, would take an import into one matter of bytes another matter holds for committed
    // and leave its custody object an orphan for ever.
    PELMIRAN_TRY_ASSIGN(bool committed,
                        exists(db,
                               "SELECT EXISTS(SELECT 1 FROM document_versions WHERE id=?1 AND "
                               "source_hash=?2)",
                               r.version, r.hash));
    if (is_staging_path(r.staging))
        remove_below(workspace, r.staging);
    else if (!r.staging.empty())
        log_left_alone(r.id, "staging file");
    if (committed) return set_journal_stage(db, r.id, "finalized");

    PELMIRAN_TRY_ASSIGN(
        bool referenced,
        exists(db, "SELECT EXISTS(SELECT 1 FROM document_versions WHERE custody_path=?1)",
               r.custody));
    if (!referenced) {
        if (is_custody_path(r.custody))
            remove_below(workspace, r.custody);
        else
            log_left_alone(r.id, "custody file");
    }
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_import_journal SET stage='rolled_back',error='recovered "
                         "incomplete import',updated_at=datetime('now','utc') WHERE id=?1",
                         r.id));
    return Ok();
}

struct DeleteRow {
    std::string id, version, custody, trash, lifecycle;
};

Result<std::vector<DeleteRow>> unfinished_deletes(Database& db) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached("SELECT j.id,j.document_version_id,j.source_path,j.custody_path,"
                  "dv.lifecycle_state FROM document_import_journal j JOIN document_versions dv "
                  "ON dv.id=j.document_version_id WHERE j.operation='delete' AND j.stage IN "
                  "('intent','custody') ORDER BY j.created_at,j.id"));
    std::vector<DeleteRow> rows;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        DeleteRow r;
        PELMIRAN_TRY_ASSIGN(r.id, stmt->read_named<std::string>(0));
        PELMIRAN_TRY_ASSIGN(r.version, stmt->read_named<std::string>(1));
        PELMIRAN_TRY_ASSIGN(r.custody, stmt->read_named<std::string>(2));
        PELMIRAN_TRY_ASSIGN(r.trash, stmt->read_named<std::string>(3));
        PELMIRAN_TRY_ASSIGN(r.lifecycle, stmt->read_named<std::string>(4));
        rows.push_back(std::move(r));
    }
    return rows;
}

// The bytes of an interrupted tombstone go back from the trash, only onto a free custody name
// and in one exclusive move, so a file that stands there (or appears meanwhile) is kept.
Status move_back_from_trash(const fs::path& workspace, const DeleteRow& r) {
    auto trash = open_entry_below(workspace, r.trash, MakeFolders::No);
    if (!trash.ok() || !regular_at(*trash)) return Ok();
    auto custody = open_entry_below(workspace, r.custody, MakeFolders::Yes);
    if (!custody.ok()) return Err(custody.failure().text(""));
    if (exists_at(*custody)) return Ok();
    if (const int err = rename_no_replace_at(trash->folder.get(), trash->name.c_str(),
                                             custody->folder.get(), custody->name.c_str());
        err != 0 && err != EEXIST)
        return Err("Unable to recover interrupted deletion: " + os_error(err));
    return Ok();
}

Status settle_delete(Database& db, const fs::path& workspace, const DeleteRow& r) {
    if (r.lifecycle == "tombstoned") return set_journal_stage(db, r.id, "finalized");
    if (is_trash_path(r.trash) && is_custody_path(r.custody))
        PELMIRAN_TRY(move_back_from_trash(workspace, r));
    else
        log_left_alone(r.id, "trash file");
    PELMIRAN_TRY(execute(db,
                         "UPDATE document_import_journal SET stage='rolled_back',error='recovered "
                         "interrupted deletion',updated_at=datetime('now','utc') WHERE id=?1",
                         r.id));
    return Ok();
}

// Every file or link left in the staging folder is an orphan once the rows are settled.
Result<std::int64_t> sweep_staging(const fs::path& workspace) {
    auto folder = open_folder_below(workspace, kStagingFolder, MakeFolders::No);
    if (!folder.ok()) return std::int64_t{0};
    DIR* dir = ::fdopendir(folder->get());
    if (dir == nullptr) return Err("Unable to inspect document staging: " + os_error(errno));
    // The listing owns the descriptor from here on.
    (void)folder->release();
    std::int64_t removed = 0;
    std::string failure;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) failure = "Unable to inspect staged document: " + os_error(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = "Unable to inspect staged document type: " + os_error(errno);
            break;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
            failure = "Unable to remove orphan staged document: " + os_error(errno);
            break;
        }
        ++removed;
    }
    ::closedir(dir);
    if (!failure.empty()) return Err(failure);
    return removed;
}

}  // namespace

Result<std::int64_t> recover_import_journal(Database& db, const fs::path& workspace) {
    std::int64_t settled = 0;
    PELMIRAN_TRY_ASSIGN(auto imports, unfinished_imports(db));
    for (const ImportRow& row : imports) {
        PELMIRAN_TRY(settle_import(db, workspace, row));
        ++settled;
    }
    PELMIRAN_TRY_ASSIGN(auto deletes, unfinished_deletes(db));
    for (const DeleteRow& row : deletes) {
        PELMIRAN_TRY(settle_delete(db, workspace, row));
        ++settled;
    }
    PELMIRAN_TRY_ASSIGN(auto swept, sweep_staging(workspace));
    return settled + swept;
}

}  // namespace pelmiran::document_foundation
