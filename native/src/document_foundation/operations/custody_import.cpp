/*
 * Takes one source file into a matter's custody store and records it as a new document version.
 * The file work comes first, outside any transaction: run_custody_import checks the source, copies
 * it to staging, looks for the same content in the matter, writes a journal row and moves the copy
 * to its custody name. commit_document_import then writes the document, version, source, job,
 * revision and audit rows in one transaction. ImportValues carries the ids, hash and paths from
 * the first half to the second. The journal row's stage goes from 'staged' to 'custody' to
 * 'finalized', so it tells how far an interrupted import came.
 */
#include "document_foundation/operations/custody_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "db/transaction.h"
#include "document_foundation/extraction.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/crash_points.h"
#include "fs_util/posix_file.h"
#include "text/lossy_utf8.h"
#include "text/utf8_check.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

// Shared by the check by name and the check on the open descriptor, so a link gives the same text
// wherever it is noticed.
constexpr std::string_view kNotRegular = "Import source must be a non-symlink regular file";
constexpr std::string_view kTypeOrHash = "Existing custody object failed type or hash validation";

// Runs one write; the failure is the database's own text after `prefix`.
template <class... Args>
Status write(Database& db, std::string_view prefix, std::string_view sql, const Args&... args) {
    // With an empty prefix the database's text passes through unchanged. Only the text goes on
    // from here.
    if (auto written = execute(db, sql, args...); !written.ok())
        return Err(std::string(prefix) + written.error());
    return Ok();
}

// The matter's scope revision; no row counts as 0.
Result<std::int64_t> matter_revision(Database& db, std::string_view matter_id) {
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached(
            "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1"));
    PELMIRAN_TRY(stmt->bind_all(matter_id));
    PELMIRAN_TRY_ASSIGN(auto row, (stmt)->step());
    // A matter without a row therefore accepts only an expected revision of 0, and
    // write_document_import inserts its row with 1.
    if (!row) return std::int64_t{0};
    return stmt->read<std::int64_t>(0);
}

struct Duplicate {
    std::string document_id;
    std::string version_id;
    std::string custody_path;
    // Empty when the version has no extract job.
    std::string job_id;
    std::string lifecycle_state;
};

// The oldest version of the matter holding these bytes, whatever its lifecycle state.
Result<std::optional<Duplicate>> find_duplicate(Database& db, std::string_view hash,
                                                std::string_view matter_id) {
    // The first two sort keys pick the oldest version, the last two the newest extract job of that
    // version. If version A is older than B and has jobs j1 and then j2, the answer is A with j2.
    // The rowids settle ties, since datetime('now') counts whole seconds. The LEFT JOIN keeps a
    // version that has no job at all.
    PELMIRAN_TRY_ASSIGN(
        auto stmt,
        db.cached(
            "SELECT dv.document_id, dv.id, dv.custody_path, j.id, dv.lifecycle_state "
            "FROM document_versions dv JOIN documents d ON d.id = dv.document_id "
            "LEFT JOIN document_jobs j ON j.document_version_id = dv.id AND j.kind = 'extract' "
            "WHERE dv.source_hash = ?1 AND d.matter_id = ?2 "
            "ORDER BY dv.created_at, dv.rowid, j.created_at DESC, j.rowid DESC LIMIT 1"));
    PELMIRAN_TRY(stmt->bind_all(hash, matter_id));
    PELMIRAN_TRY_ASSIGN(auto row, (stmt)->step());
    if (!row) return std::optional<Duplicate>();
    Duplicate d;
    PELMIRAN_TRY_ASSIGN(auto document, stmt->read<std::string>(0));
    PELMIRAN_TRY_ASSIGN(auto version, stmt->read<std::string>(1));
    PELMIRAN_TRY_ASSIGN(auto custody, stmt->read<std::string>(2));
    // Read as optional because the LEFT JOIN gives NULL where no job matches.
    PELMIRAN_TRY_ASSIGN(auto job, stmt->read<std::optional<std::string>>(3));
    PELMIRAN_TRY_ASSIGN(auto state, stmt->read<std::string>(4));
    d.document_id = std::move(document);
    d.version_id = std::move(version);
    d.custody_path = std::move(custody);
    d.job_id = job.value_or("");
    d.lifecycle_state = std::move(state);
    return std::optional<Duplicate>(std::move(d));
}

// The source as the worker reads it: checked by name without following a link, canonicalised,
// then opened once by its canonical name. The descriptor must be the very file the name showed
// (same device and inode, still regular), so a link or another file swapped in between is
// refused instead of read; sniffing and copying both read this descriptor.
struct OpenSource {
    // Null until open_source fills it; fd() dereferences it without a check.
    std::unique_ptr<FileDescriptor> descriptor;
    fs::path canonical;
    int fd() const { return descriptor->get(); }
};

Result<OpenSource> open_source(const std::string& source_path) {
    PELMIRAN_TRY_ASSIGN(auto inspected, inspect_import_source(source_path));
    OpenSource source{nullptr, std::move(inspected.canonical)};
    // O_NOFOLLOW refuses a link in the last part of the path. O_NONBLOCK keeps the open from
    // hanging if a FIFO has taken the name, and O_CLOEXEC keeps the descriptor out of programs
    // started later.
    source.descriptor = std::make_unique<FileDescriptor>(
        ::open(source.canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.descriptor->valid()) {
        // ELOOP is how open reports a link met under O_NOFOLLOW, so it gets the text for a
        // non-regular source instead of a system error.
        if (errno == ELOOP) return Err(std::string(kNotRegular));
        return Err("Unable to inspect import source: " + os_error(errno));
    }
    struct stat opened {};
    if (::fstat(source.fd(), &opened) != 0)
        return Err("Unable to inspect import source: " + os_error(errno));
    // fstat describes the opened file itself, whatever the name points to by now. If the name
    // showed inode 41 and the descriptor shows 57, the file was exchanged and the import stops.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != inspected.device ||
        opened.st_ino != inspected.inode)
        return Err(std::string(kNotRegular));
    return source;
}

// The extension as the file has it, ASCII letters lower-cased; "file." has an empty one.
Result<std::string> source_extension(const fs::path& canonical) {
    // Only the last extension counts: "Brief.PDF" gives ".PDF" and in the end "pdf", and
    // "a.tar.gz" gives "gz". A name such as ".profile" has no extension for std::filesystem and is
    // refused. "file." gives "." here, which is not empty and so passes the test.
    const std::string dotted = canonical.extension().native();
    if (dotted.empty() || !is_valid_utf8(dotted))
        return Err("Import source has no supported extension");
    std::string extension = dotted.substr(1);
    // Done by hand on A to Z so that the locale plays no part and the bytes of multi-byte UTF-8
    // letters stay as they are.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::string compact(const OrderedJson& value) {
    return json_text(value);
}

}  // namespace

Result<InspectedSource> inspect_import_source(const std::string& source_path) {
    // lstat describes a link itself and not its target, so a symlink fails the regular-file test
    // below.
    struct stat seen {};
    if (::lstat(source_path.c_str(), &seen) != 0)
        return Err("Unable to inspect import source: " + os_error(errno));
    if (!S_ISREG(seen.st_mode)) return Err(std::string(kNotRegular));
    // Links in the parent folders are allowed and resolved here; only the last name must not be a
    // link. With a null buffer realpath allocates the result, which has to be released with free
    // once the path has copied it.
    char* resolved = ::realpath(source_path.c_str(), nullptr);
    if (resolved == nullptr) return Err("Unable to resolve import source: " + os_error(errno));
    // Device and inode come from the lstat made before the name was resolved. That lets
    // open_source notice a file exchanged at any time between that first look and its own open.
    InspectedSource source{fs::path(resolved), seen.st_dev, seen.st_ino};
    std::free(resolved);
    return source;
}

// The keys keep the order in which they are added. For a duplicate, "revision" is the unchanged
// revision, and "jobId" is empty if the earlier version has no extract job.
OrderedJson import_result_json(const DocumentImportResult& r) {
    OrderedJson out = OrderedJson::object();
    out["documentId"] = r.document_id;
    out["documentVersionId"] = r.document_version_id;
    out["sourceHash"] = r.source_hash;
    out["custodyPath"] = r.custody_path;
    out["revision"] = r.revision;
    out["duplicate"] = r.duplicate;
    out["jobId"] = r.job_id;
    return out;
}

// A set current_revision marks a revision conflict and wins over the message. Every other failure
// shares one code and differs only in its text.
NativeError ImportFailure::native_error() const {
    if (current_revision) return revision_conflict_error(*current_revision);
    return native_error_with_message("DOCUMENT_FOUNDATION_FAILED", message);
}

// Ends with the content at the custody name and the staging name gone, either by moving the staged
// copy or by finding the same bytes already there. A refusal because of what stands at the custody
// name leaves both that entry and the staged copy where they are.
Status activate_staged_file(const fs::path& workspace, std::string_view staging,
                            std::string_view custody, std::string_view hash) {
    // Both folders are reached again here, not taken from when the copy was staged: a link
    // planted meanwhile in place of either is refused, and the move never leaves them.
    PELMIRAN_TRY_ASSIGN(auto from, open_storage_entry(workspace, staging, MakeFolders::No,
                                                      "Unable to activate custody file: "));
    PELMIRAN_TRY_ASSIGN(auto to, create_custody_folder(workspace, custody));
    const int folder = to.folder.get();
    const char* name = to.name.c_str();
    struct stat target {};
    // This look follows links, so it succeeds only if the name leads to something that exists. The
    // second look does not follow them: a link is refused even if its target holds the right
    // bytes. A dangling link fails the first look and is handled further down.
    if (::fstatat(folder, name, &target, 0) == 0) {
        struct stat entry {};
        if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return Err("Unable to inspect existing custody object: " + os_error(errno));
        if (!S_ISREG(entry.st_mode)) return Err(std::string(kTypeOrHash));
        // The name contains the hash but does not prove the content, so the whole file is read
        // again before the staged copy is given up for it.
        PELMIRAN_TRY_ASSIGN(auto existing, hash_file_at(folder, to.name));
        if (existing != hash) return Err(std::string(kTypeOrHash));
        if (::unlinkat(from.folder.get(), from.name.c_str(), 0) != 0)
            return Err("Unable to clear duplicate staging file: " + os_error(errno));
        return Ok();
    }
    // Nothing usable at the name. A dangling link there is removed first, so the move itself
    // never replaces anything: whatever appears at the name meanwhile stays and fails the move.
    struct stat entry {};
    // ENOENT from the unlink is accepted, because the link being gone is all that is wanted. An
    // entry that is not a link is left alone here and makes the move below fail.
    if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode) &&
        ::unlinkat(folder, name, 0) != 0 && errno != ENOENT)
        return Err("Unable to activate custody file: " + os_error(errno));
    // The error number is the return value, with 0 for success; errno is not consulted.
    if (const int err = rename_no_replace_at(from.folder.get(), from.name.c_str(), folder, name);
        err != 0)
        return Err("Unable to activate custody file: " + os_error(err));
    // Comes before the caller sets the journal to 'custody', so that stage is not recorded ahead
    // of the folder's sync.
    return sync_folder(folder);
}

// Checks that need no copy come first, so a refusal there leaves nothing in staging. Once the
// journal row stands, a failure removes neither the row nor the file: the row names the staging
// and custody paths, and its stage tells which step was reached.
ImportOutcome run_custody_import(const fs::path& workspace, const ImportInput& input,
                                 WorkspaceConnection& connection) {
    Database& db = connection.db;
    auto fail = [](std::string message) { return ImportFailure::text(std::move(message)); };

    auto source = open_source(input.source_path);
    if (!source.ok()) return fail(source.error());
    auto extension = source_extension(source->canonical);
    if (!extension.ok()) return fail(extension.error());
    auto mime = sniff_document_descriptor(source->fd(), extension.value());
    if (!mime.ok()) return fail(mime.error());
    // The name keeps its case while the extension does not: "Brief.PDF" is stored with the
    // extension "pdf".
    const std::string file_name_bytes = source->canonical.filename().native();
    if (!is_valid_utf8(file_name_bytes)) return fail("Import filename is invalid UTF-8");

    auto revision = matter_revision(db, input.matter_id);
    if (!revision.ok()) return fail(revision.error());
    // Refuses an outdated caller before any copying: with 4 expected and 5 stored, the conflict
    // carries 5. Another writer can still commit during the copy, so write_document_import tests
    // again under the write lock.
    if (revision.value() != input.expected_revision)
        return ImportFailure::conflict(revision.value());

    // An unknown document and one of another matter get the same text, so the answer does not tell
    // them apart.
    if (input.document_id) {
        auto stmt = db.cached("SELECT matter_id FROM documents WHERE id=?1");
        if (!stmt.ok()) return fail(stmt.error());
        if (auto b = (*stmt)->bind_all(std::string_view(*input.document_id)); !b.ok())
            return fail(b.error());
        auto row = (*stmt)->step();
        if (!row.ok()) return fail(row.error());
        if (!row.value()) return fail("Target document does not belong to the matter");
        auto owner = (*stmt)->read<std::string>(0);
        if (!owner.ok()) return fail(owner.error());
        if (owner.value() != input.matter_id)
            return fail("Target document does not belong to the matter");
    }

    auto staging_folder = create_staging_folder(workspace);
    if (!staging_folder.ok()) return fail(staging_folder.error());
    ImportValues values;
    values.journal_id = random_prefixed_id("document-import");
    std::string staging_name = values.journal_id;
    // Only the file name loses its colons; the journal id keeps them. An id like
    // "document-import:1f" would give "document-import-1f.part".
    for (char& c : staging_name)
        if (c == ':') c = '-';
    staging_name += ".part";
    const std::string staging_relative = std::string(kStagingFolder) + "/" + staging_name;
    const int staging_fd = staging_folder->get();
    // The result is ignored because each use is followed by returning a failure of its own, which
    // is the one the caller should see.
    auto remove_staging = [&] { (void)::unlinkat(staging_fd, staging_name.c_str(), 0); };

    auto staged = stage_private_copy_at(source->fd(), staging_fd, staging_name);
    if (!staged.ok()) {
        // A name that already stood there is not ours to delete.
        if (!staged.is(ErrorCode::StagingFailed)) remove_staging();
        return fail(staged.error());
    }
    // Hash and size are those reported by the copy step, so the records describe the staged bytes
    // even if the source changes afterwards.
    values.hash = staged->hash;
    values.size = staged->size;

    // Can only run after the copy, since the hash is not known earlier. The journal row comes
    // later still, so a duplicate leaves none.
    auto duplicate = find_duplicate(db, values.hash, input.matter_id);
    if (!duplicate.ok()) return fail(duplicate.error());
    if (duplicate.value()) {
        const Duplicate& d = *duplicate.value();
        if (d.lifecycle_state == "tombstoned") {
            // Its bytes lie in the trash and the version is out of use: answering it as the
            // imported content would hand back a version nobody can read.
            remove_staging();
            return fail("Content belongs to a tombstoned document version");
        }
        // If the bytes belong to document A, an import aimed at B is refused, while one aimed at A
        // or at no document is answered as a duplicate.
        if (input.document_id && *input.document_id != d.document_id) {
            remove_staging();
            return fail(
                "Content already belongs to another document; choose that document instead");
        }
        // Unlike in remove_staging, a failed unlink counts here: the import would otherwise report
        // success and leave its copy behind.
        if (::unlinkat(staging_fd, staging_name.c_str(), 0) != 0)
            return fail("Unable to clear duplicate staging file: " + os_error(errno));
        // Nothing was written to the database, so the revision read at the start is returned
        // without an increase.
        return DocumentImportResult{d.document_id,  d.version_id,     values.hash,
                                    d.custody_path, revision.value(), /*duplicate=*/true,
                                    d.job_id};
    }

    // The ids are drawn before the journal row is written, so that the row names the same document
    // and version the transaction inserts later.
    values.document_id = input.document_id ? *input.document_id : random_prefixed_id("document");
    values.version_id = random_prefixed_id("document-version");
    values.job_id = random_prefixed_id("document-job");
    values.extension = extension.value();
    values.file_name = file_name_bytes;
    values.mime_type = mime.value();
    // Built from matter, hash and extension, not from the file name. A repeated import of the same
    // bytes and extension into the matter therefore meets the file already there, which
    // activate_staged_file accepts after hashing it.
    values.custody_path = custody_relative_path(input.matter_id, values.hash, values.extension);

    // Made before the journal row, so a link on the custody road refuses the import with
    // nothing left behind: the staged copy goes too.
    if (auto made = create_custody_folder(workspace, values.custody_path); !made.ok()) {
        remove_staging();
        return fail(made.error());
    }

    // Written before the move, so there is no moment when the file stands in custody without a row
    // naming it. The stage starts at 'staged' because the copy is already complete.
    if (auto journal =
            write(db, "Unable to journal import intent: ",
                  "INSERT INTO document_import_journal(id, operation, matter_id, "
                  "document_id, document_version_id, source_path, staging_path, "
                  "custody_path, source_hash, size_bytes, stage) "
                  "VALUES (?1, 'import', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'staged')",
                  std::string_view(values.journal_id), std::string_view(input.matter_id),
                  std::string_view(values.document_id), std::string_view(values.version_id),
                  std::string_view(path_text(source->canonical)),
                  std::string_view(staging_relative), std::string_view(values.custody_path),
                  std::string_view(values.hash), static_cast<std::int64_t>(values.size));
        !journal.ok())
        return fail(journal.error());
    crash_point(crash_steps::kImportStaged);

    if (auto active =
            activate_staged_file(workspace, staging_relative, values.custody_path, values.hash);
        !active.ok())
        return fail(active.error());
    crash_point(crash_steps::kImportActivated);

    // Kept out of the final transaction on purpose: if that rolls back, the row still says
    // 'custody' and so records that the file has been moved.
    if (auto stage = write(db, "",
                           "UPDATE document_import_journal SET stage='custody', "
                           "updated_at=datetime('now','utc') WHERE id=?1",
                           std::string_view(values.journal_id));
        !stage.ok())
        return fail(stage.error());
    crash_point(crash_steps::kImportCustody);

    return commit_document_import(connection, values, input);
}

namespace {

// The writes of an import's transaction; the frame rolls them all back on any failure.
ImportOutcome write_document_import(Database& db, const ImportValues& v, const ImportInput& input) {
    auto fail = [](std::string message) { return ImportFailure::text(std::move(message)); };
    auto revision = matter_revision(db, input.matter_id);
    if (!revision.ok()) return fail(revision.error());
    // This is the test that decides. The IMMEDIATE transaction holds the write lock, so the
    // revision cannot change before COMMIT. A conflict here rolls back the rows but leaves the
    // custody file in place and the journal at 'custody'.
    if (revision.value() != input.expected_revision)
        return ImportFailure::conflict(revision.value());

    // Views into v and input, which both outlive this function; nothing is copied for the many
    // binds below.
    const std::string_view matter(input.matter_id), document(v.document_id), version(v.version_id),
        custody(v.custody_path), name(v.file_name), ext(v.extension), hash(v.hash);
    const auto size = static_cast<std::int64_t>(v.size);

    std::string source_id;
    if (!input.document_id) {
        if (auto s = write(db, "Unable to create document: ",
                           "INSERT INTO documents(id, matter_id, path, name, extension, "
                           "size_bytes, fingerprint, needs_ocr, kind, created_at, lifecycle_state) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'source', "
                           "datetime('now','utc'), 'active')",
                           document, matter, custody, name, ext, size, hash);
            !s.ok())
            return fail(s.error());
        source_id = random_prefixed_id("source");
        if (auto s = write(db, "Unable to create canonical source: ",
                           "INSERT INTO sources(id, matter_id, kind, document_id, title, "
                           "canonical_locator, publisher, created_at) VALUES (?1, ?2, "
                           "'matter-document', ?3, ?4, ?5, '', datetime('now','utc'))",
                           std::string_view(source_id), matter, document, name, custody);
            !s.ok())
            return fail(s.error());
    } else {
        // A further version reuses the document's oldest source, with the id settling ties, so its
        // snapshot joins the same source and no second one is created.
        auto stmt = db.cached(
            "SELECT id FROM sources WHERE document_id=?1 AND kind='matter-document' "
            "ORDER BY created_at, id LIMIT 1");
        if (!stmt.ok()) return fail(stmt.error());
        if (auto b = (*stmt)->bind_all(document); !b.ok()) return fail(b.error());
        auto row = (*stmt)->step();
        if (!row.ok()) return fail(row.error());
        if (!row.value()) return fail("Target document has no canonical source");
        auto id = (*stmt)->read<std::string>(0);
        if (!id.ok()) return fail(id.error());
        source_id = std::move(id.value());
    }

    std::int64_t number = 0;
    std::optional<std::string> predecessor;
    {
        // MAX over no rows is NULL, which COALESCE turns into 0, so a new document starts at 1;
        // with a highest number of 3 the next is 4. The current version has to be read here,
        // before the UPDATE of documents below overwrites it. An aggregate without GROUP BY yields
        // one row even for an empty table.
        auto stmt = db.cached(
            "SELECT COALESCE(MAX(version_number),0)+1, "
            "(SELECT current_version_id FROM documents WHERE id=?1) "
            "FROM document_versions WHERE document_id=?1");
        if (!stmt.ok()) return fail(stmt.error());
        if (auto b = (*stmt)->bind_all(document); !b.ok()) return fail(b.error());
        auto row = (*stmt)->step();
        if (!row.ok()) return fail(row.error());
        if (!row.value()) return fail(std::string(kNoRowsText));
        auto next = (*stmt)->read<std::int64_t>(0);
        if (!next.ok()) return fail(next.error());
        auto current = (*stmt)->read<std::optional<std::string>>(1);
        if (!current.ok()) return fail(current.error());
        number = next.value();
        predecessor = std::move(current.value());
    }

    // ?4 fills both path and custody_path, and ?8 both fingerprint and source_hash, so each pair
    // starts out equal. A missing predecessor is stored as NULL. The version counts as finalized
    // at once, while its extraction is still pending.
    if (auto s = write(db, "Unable to finalize document version: ",
                       "INSERT INTO document_versions(id, document_id, version_number, path, name, "
                       "extension, size_bytes, fingerprint, mime_type, needs_ocr, created_at, "
                       "source_hash, custody_path, predecessor_version_id, lifecycle_state, "
                       "extraction_state, extraction_quality, quality_report_json, finalized_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, datetime('now','utc'), "
                       "?8, ?4, ?10, 'active', 'pending', 'pending', '{}', datetime('now','utc'))",
                       version, document, number, custody, name, ext, size, hash,
                       std::string_view(v.mime_type), predecessor);
        !s.ok())
        return fail(s.error());

    // The document row repeats the fields of its current version, so they change together with
    // current_version_id. Importing into a tombstoned document also makes it active again.
    if (auto s = write(db, "",
                       "UPDATE documents SET current_version_id=?2, path=?3, name=?4, "
                       "extension=?5, size_bytes=?6, fingerprint=?7, needs_ocr=0, "
                       "lifecycle_state='active', tombstoned_at=NULL WHERE id=?1",
                       document, version, custody, name, ext, size, hash);
        !s.ok())
        return fail(s.error());

    // Committed together with the new version, so other connections do not see the old current
    // version and its successor both active.
    if (predecessor) {
        if (auto s = write(db, "",
                           "UPDATE document_versions SET lifecycle_state='superseded' WHERE id=?1",
                           std::string_view(*predecessor));
            !s.ok())
            return fail(s.error());
    }

    // The same keys in the same order as commit_adoption writes, so snapshots from both routes
    // have one shape.
    OrderedJson locator = OrderedJson::object();
    locator["custodyPath"] = v.custody_path;
    locator["pageConvention"] = "oneBased";
    const std::string snapshot_id = random_prefixed_id("source-snapshot");
    if (auto s = write(db, "Unable to create source snapshot: ",
                       "INSERT INTO source_snapshots(id, source_id, document_version_id, "
                       "locator_json, content_hash, captured_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now','utc'))",
                       std::string_view(snapshot_id), std::string_view(source_id), version,
                       std::string_view(compact(locator)), hash);
        !s.ok())
        return fail(s.error());

    // Uses the id drawn earlier, because the caller receives that same id as the result's jobId.
    if (auto s = write(db, "",
                       "INSERT INTO document_jobs(id, kind, document_version_id, status) "
                       "VALUES (?1, 'extract', ?2, 'pending')",
                       std::string_view(v.job_id), version);
        !s.ok())
        return fail(s.error());

    // Computed here and also in SQL as revision+1; the two agree because no other writer can get
    // in between. The audit event and the result both use this value.
    const std::int64_t new_revision = revision.value() + 1;
    if (auto s = write(db, "",
                       "UPDATE domain_revisions SET revision=revision+1,"
                       "updated_at=datetime('now','utc') WHERE scope_type='matter' AND scope_id=?1",
                       matter);
        !s.ok())
        return fail(s.error());
    // No changed row means the matter has no revision row yet. matter_revision then gave 0, so 1
    // is inserted. The count belongs to the latest write, so no other write may come between the
    // UPDATE and this test.
    if (db.changes() == 0) {
        if (auto s = write(db, "",
                           "INSERT INTO domain_revisions(scope_type, scope_id, revision, "
                           "updated_at) VALUES ('matter', ?1, ?2, datetime('now','utc'))",
                           matter, new_revision);
            !s.ok())
            return fail(s.error());
    }

    OrderedJson payload = OrderedJson::object();
    payload["custodyPath"] = v.custody_path;
    // A document's first version has no predecessor and gets a JSON null, so the key is present
    // either way.
    payload["predecessorVersionId"] = predecessor ? OrderedJson(*predecessor) : OrderedJson();
    payload["sourceHash"] = v.hash;
    const std::string audit_id = random_prefixed_id("audit");
    if (auto s = write(db, "",
                       "INSERT INTO audit_events(event_id, matter_id, actor_type, event_type, "
                       "entity_type, entity_id, payload_json, event_version, revision) "
                       "VALUES (?1, ?2, 'local-user', 'document.imported', 'document-version', "
                       "?3, ?4, 1, ?5)",
                       std::string_view(audit_id), matter, version,
                       std::string_view(compact(payload)), new_revision);
        !s.ok())
        return fail(s.error());

    // Part of the same transaction as the rows above, so a journal at 'finalized' means that those
    // rows were committed too.
    if (auto s = write(db, "",
                       "UPDATE document_import_journal SET stage='finalized', "
                       "updated_at=datetime('now','utc') WHERE id=?1",
                       std::string_view(v.journal_id));
        !s.ok())
        return fail(s.error());

    return DocumentImportResult{v.document_id, v.version_id, v.hash,  v.custody_path,
                                new_revision,  false,        v.job_id};
}

}  // namespace

// Expects the custody file to be in place already. If input.document_id is set, v.document_id must
// be the same id: the input decides whether a document is created, but the rows are written under
// the id in v.
ImportOutcome commit_document_import(WorkspaceConnection& connection, const ImportValues& v,
                                     const ImportInput& input) {
    // Writing transactions begin IMMEDIATE: another process's commit between a read and the
    // first write would otherwise fail at once instead of waiting its turn. Every failure
    // ends the transaction, so none of its writes can reach a later COMMIT; a ROLLBACK that
    // fails marks the connection broken.
    return in_transaction(
        connection, TransactionMode::Immediate,
        [](TransactionStep, const Error& error) { return ImportFailure::text(error.message); },
        [&](Database& db) { return write_document_import(db, v, input); });
}

}  // namespace pelmiran::document_foundation
