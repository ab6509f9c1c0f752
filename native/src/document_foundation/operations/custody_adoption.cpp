// Adoption of versions that never went through the custody import: their file is copied into
// the custody store under an ordinary import journal row and the version is rewritten as a
// finalized custody version with a pending extraction job.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app_log.h"
#include "db/sqlite.h"
#include "db/transaction.h"
#include "document_foundation/extraction.h"
#include "document_foundation/operations/custody_import.h"
#include "document_foundation/operations/shared.h"
#include "document_foundation/operations/statements.h"
#include "fs_util/posix_file.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

struct Candidate {
    std::string id, document_id, path, extension, matter_id;
};

Result<std::vector<Candidate>> read_candidates(Database& db) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt, db.cached("SELECT v.id,v.document_id,v.path,v.extension,d.matter_id FROM "
                             "document_versions v JOIN documents d ON d.id=v.document_id WHERE "
                             "v.finalized_at IS NULL ORDER BY v.created_at,v.id"));
    std::vector<Candidate> list;
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) break;
        Candidate c;
        PELMIRAN_TRY_ASSIGN(c.id, stmt->read_named<std::string>(0));
        PELMIRAN_TRY_ASSIGN(c.document_id, stmt->read_named<std::string>(1));
        PELMIRAN_TRY_ASSIGN(c.path, stmt->read_named<std::string>(2));
        PELMIRAN_TRY_ASSIGN(c.extension, stmt->read_named<std::string>(3));
        PELMIRAN_TRY_ASSIGN(c.matter_id, stmt->read_named<std::string>(4));
        list.push_back(std::move(c));
    }
    return list;
}

void log_skipped(const Candidate& c, std::string_view why) {
    log_warn("legacy adoption skipped document version " + c.id + ": " + std::string(why));
}

enum class Outcome { Adopted, Skipped };

struct Adoption {
    std::string journal_id, staging, custody, hash, mime;
    std::uint64_t size = 0;
};

// The adoption transaction. A constraint failure is the candidate's own (two carried-over
// documents of one matter with the same bytes meet the documents' unique path): it skips the
// candidate. Every other failure ends the adoption.
Result<Outcome> commit_adoption(WorkspaceConnection& connection, const Candidate& c,
                                const Adoption& a) {
    OrderedJson locator = OrderedJson::object();
    locator["custodyPath"] = a.custody;
    locator["pageConvention"] = "oneBased";
    const std::string locator_text = json_text(locator);
    const std::string job_id = random_prefixed_id("document-job");
    const auto size = static_cast<std::int64_t>(a.size);

    auto writes = [&](Database& db) -> Status {
        PELMIRAN_TRY(
            execute(db,
                    "UPDATE document_versions SET path=?2,custody_path=?2,size_bytes=?3,"
                    "fingerprint=?4,source_hash=?4,mime_type=?5,finalized_at=datetime('now',"
                    "'utc'),extraction_state='pending',extraction_quality='pending' WHERE "
                    "id=?1 AND finalized_at IS NULL",
                    c.id, a.custody, size, a.hash, a.mime));
        PELMIRAN_TRY(
            execute(db,
                    "UPDATE documents SET path=?2,size_bytes=?3,fingerprint=?4 WHERE id=?1 "
                    "AND current_version_id=?5",
                    c.document_id, a.custody, size, a.hash, c.id));
        PELMIRAN_TRY(execute(db, "UPDATE sources SET canonical_locator=?2 WHERE document_id=?1",
                             c.document_id, a.custody));
        PELMIRAN_TRY(execute(db,
                             "UPDATE source_snapshots SET content_hash=?2,locator_json=?3 WHERE "
                             "document_version_id=?1",
                             c.id, a.hash, locator_text));
        PELMIRAN_TRY(
            execute(db,
                    "INSERT OR IGNORE INTO document_jobs(id,kind,document_version_id,status) "
                    "VALUES(?1,'extract',?2,'pending')",
                    job_id, c.id));
        return set_journal_stage(db, a.journal_id, "finalized");
    };
    // Told apart inside the transaction: the rollback after a failed write replaces the
    // connection's last error.
    bool constraint = false;
    // Writing transactions begin IMMEDIATE: another window's writer makes this one wait within
    // the busy timeout instead of failing at its first update. A failed write or COMMIT ends
    // the adoption as a plain failure; a failed BEGIN keeps its code (a busy database).
    auto committed = in_transaction(
        connection, TransactionMode::Immediate,
        [](TransactionStep step, const Error& error) {
            return step == TransactionStep::Begin ? error : Err(error.message);
        },
        [&](Database& db) -> Status {
            Status s = writes(db);
            if (s.ok()) return s;
            constraint = (db.errcode() & 0xff) == SQLITE_CONSTRAINT;
            return Err(s.error());
        });
    if (!committed.ok()) {
        if (constraint) {
            log_skipped(c, committed.error());
            return Outcome::Skipped;
        }
        return committed.take_error();
    }
    return Outcome::Adopted;
}

Result<Outcome> adopt_one(WorkspaceConnection& connection, const fs::path& workspace,
                          const Candidate& c) {
    Database& db = connection.db;
    const fs::path located = c.path.starts_with('/') ? fs::path(c.path) : workspace / c.path;
    struct stat seen {};
    if (::lstat(located.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return Outcome::Skipped;
    char* resolved = ::realpath(located.c_str(), nullptr);
    if (resolved == nullptr) return Err("Unable to resolve legacy document: " + os_error(errno));
    const fs::path canonical(resolved);
    std::free(resolved);
    if (!lies_below(canonical, workspace)) return Outcome::Skipped;

    Adoption a;
    auto mime = sniff_document_type(canonical, c.extension);
    if (!mime.ok()) {
        log_skipped(c, mime.error());
        return Outcome::Skipped;
    }
    a.mime = mime.value();
    PELMIRAN_TRY_ASSIGN(a.hash, hash_file_sha256(canonical));
    a.size = static_cast<std::uint64_t>(seen.st_size);

    // The stored extension goes into the name unchanged; one that would make the name climb
    // out of its folder or hide a second extension is no custody name at all.
    a.custody = custody_relative_path(c.matter_id, a.hash, c.extension);
    if (!is_custody_path(a.custody)) {
        log_skipped(c, "its extension cannot name a custody file");
        return Outcome::Skipped;
    }
    PELMIRAN_TRY_ASSIGN(auto custody,
                        open_storage_entry(workspace, a.custody, MakeFolders::Yes,
                                           "Unable to create legacy custody directory: "));

    a.journal_id = random_prefixed_id("document-adoption");
    std::string staging_name = a.journal_id;
    for (char& ch : staging_name)
        if (ch == ':') ch = '-';
    staging_name += ".part";
    a.staging = std::string(kStagingFolder) + "/" + staging_name;
    PELMIRAN_TRY_ASSIGN(auto staging,
                        open_storage_folder(workspace, kStagingFolder, MakeFolders::Yes,
                                            "Unable to create adoption staging: "));

    if (auto s = execute(db,
                         "INSERT INTO document_import_journal(id,operation,matter_id,document_id,"
                         "document_version_id,source_path,staging_path,custody_path,source_hash,"
                         "size_bytes,stage) VALUES(?1,'import',?2,?3,?4,?5,?6,?7,?8,?9,'intent')",
                         a.journal_id, c.matter_id, c.document_id, c.id, canonical.native(),
                         a.staging, a.custody, a.hash, static_cast<std::int64_t>(a.size));
        !s.ok())
        return Err("Unable to journal legacy adoption: " + s.error());

    const int folder = custody.folder.get();
    struct stat existing {};
    if (::fstatat(folder, custody.name.c_str(), &existing, 0) != 0) {
        PELMIRAN_TRY_ASSIGN(auto copy, stage_private_copy(canonical, staging.get(), staging_name));
        if (copy.hash != a.hash || copy.size != a.size) {
            (void)::unlinkat(staging.get(), staging_name.c_str(), 0);
            return Err("Legacy adoption copy verification failed");
        }
        PELMIRAN_TRY(set_journal_stage(db, a.journal_id, "staged"));
        // Exclusive: whatever appeared at the custody name since the look above stays.
        if (const int err = rename_no_replace_at(staging.get(), staging_name.c_str(), folder,
                                                 custody.name.c_str());
            err != 0)
            return Err("Unable to promote legacy custody: " + os_error(err));
        PELMIRAN_TRY(sync_folder(folder));
    } else {
        PELMIRAN_TRY_ASSIGN(auto held, hash_file_at(folder, custody.name));
        if (held != a.hash) {
            // The journal row stays at 'intent'; the version is tried again next time.
            log_skipped(c, "Existing legacy custody object failed hash validation");
            return Outcome::Skipped;
        }
    }
    PELMIRAN_TRY(set_journal_stage(db, a.journal_id, "custody"));
    return commit_adoption(connection, c, a);
}

}  // namespace

Result<std::int64_t> adopt_legacy_custody(WorkspaceConnection& connection,
                                          const fs::path& workspace_folder) {
    std::error_code ec;
    const fs::path workspace = fs::canonical(workspace_folder, ec);
    if (ec) return Err("Unable to resolve workspace for legacy adoption: " + os_error(ec.value()));
    PELMIRAN_TRY_ASSIGN(auto candidates, read_candidates(connection.db));
    std::int64_t adopted = 0;
    for (const Candidate& c : candidates) {
        PELMIRAN_TRY_ASSIGN(auto outcome, adopt_one(connection, workspace, c));
        if (outcome == Outcome::Adopted) ++adopted;
    }
    return adopted;
}

}  // namespace pelmiran::document_foundation
