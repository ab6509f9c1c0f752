#include "document_foundation/operations/consistency.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "db/sqlite.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "text/lossy_utf8.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

using KnownPaths = std::unordered_set<std::string>;

// One listing of a folder, closed on every way out.
class FolderListing {
  public:
    explicit FolderListing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && dir_ == nullptr) ::close(fd);
    }
    ~FolderListing() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

bool is_dot_entry(std::string_view name) {
    return name == "." || name == "..";
}

// Check 1 for one version whose path is valid and which is not tombstoned. The file is reached
// the way every road of the store reaches it, from the workspace folder without following a
// link: a link among its folders would show a file outside the workspace as healthy.
Result<std::optional<std::string>> check_custody_file(const fs::path& workspace,
                                                      std::string_view relative,
                                                      std::int64_t size_bytes,
                                                      std::string_view source_hash) {
    const std::string kMissing = ": custody file missing";
    const std::string kMismatch = ": custody type or size mismatch";
    const std::string kHashMismatch = ": custody hash mismatch";
    auto place = open_entry_below(workspace, relative, MakeFolders::No);
    if (!place.ok() && place.failure().kind == BelowFailure::Escape) {
        // A path without a name of its own ("", "a/", "a/."): the climbing and absolute ones
        // were reported as invalid already, so this names a folder, if anything.
        auto folder = open_folder_below(workspace, relative, MakeFolders::No);
        if (folder.ok()) return std::optional(kMismatch);
        place = folder.take_error();
    }
    if (!place.ok()) {
        if (place.failure().kind == BelowFailure::Link)
            return std::optional(": custody path contains a link: " + place.failure().at);
        return std::optional(kMissing);
    }
    const int folder = place->folder.get();
    struct stat st {};
    if (::fstatat(folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::optional(kMissing);
    if (!S_ISREG(st.st_mode) || st.st_size != size_bytes) return std::optional(kMismatch);
    // Opened without following a link and without waiting, and checked again on the
    // descriptor: what is hashed is the regular file just looked at, never a FIFO or a link
    // that took its place.
    FileDescriptor in(
        ::openat(folder, place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) {
        if (errno == ELOOP) return std::optional(kMismatch);
        return Err(os_error(errno));
    }
    if (::fstat(in.get(), &st) != 0) return Err(os_error(errno));
    if (!S_ISREG(st.st_mode) || st.st_size != size_bytes) return std::optional(kMismatch);
    PELMIRAN_TRY_ASSIGN(auto hash, hash_open_file(in.get(), ""));
    if (hash != source_hash) return std::optional(kHashMismatch);
    return std::optional<std::string>();
}

Status check_versions(Database& db, const fs::path& workspace, KnownPaths& known,
                      std::vector<std::string>& problems) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.prepare("SELECT id,custody_path,size_bytes,source_hash,"
                                              "lifecycle_state FROM document_versions"));
    for (;;) {
        PELMIRAN_TRY_ASSIGN(bool row, stmt.step());
        if (!row) break;
        PELMIRAN_TRY_ASSIGN(auto id, stmt.read_named<std::string>(0));
        // A version attached by the repository and not yet adopted has no custody path (and no
        // source hash): it is reported like any other path the check cannot use, and the
        // check goes on.
        PELMIRAN_TRY_ASSIGN(auto path, stmt.read_named<std::optional<std::string>>(1));
        if (!path) {
            problems.push_back(lossy_utf8(id) + ": invalid custody path");
            continue;
        }
        known.insert(*path);
        if (is_invalid_custody_path(*path)) {
            problems.push_back(lossy_utf8(id) + ": invalid custody path");
            continue;
        }
        PELMIRAN_TRY_ASSIGN(auto size_bytes, stmt.read_named<std::int64_t>(2));
        PELMIRAN_TRY_ASSIGN(auto source_hash, stmt.read_named<std::string>(3));
        PELMIRAN_TRY_ASSIGN(auto lifecycle, stmt.read_named<std::string>(4));
        // Its bytes are expected in the trash.
        if (lifecycle == "tombstoned") continue;
        PELMIRAN_TRY_ASSIGN(auto problem,
                            check_custody_file(workspace, *path, size_bytes, source_hash));
        if (problem) problems.push_back(lossy_utf8(id) + lossy_utf8(*problem));
    }
    return Ok();
}

// A link where the store keeps one of its folders, reported once by its relative path.
struct LinkReport {
    std::vector<std::string>& problems;
    std::unordered_set<std::string> seen;

    void add(const std::string& relative) {
        std::string text = lossy_utf8(relative);
        if (seen.insert(text).second) problems.push_back(std::string(kStorageLinkText) + text);
    }
};

// The folders every road of the store writes through. A link at any of them (or above) would
// carry the next import, tombstone or legacy copy out of the workspace, so it is a problem even
// before anything was written there.
void check_storage_folders(const fs::path& workspace, LinkReport& links) {
    for (std::string_view folder :
         {kDocumentsFolder, kStagingFolder, kTrashFolder, kLegacyImportFolder}) {
        auto opened = open_folder_below(workspace, folder, MakeFolders::No);
        if (!opened.ok() && opened.failure().kind == BelowFailure::Link)
            links.add(opened.failure().at);
    }
}

struct OrphanWalk {
    const KnownPaths& known;
    std::vector<std::string>& problems;
    LinkReport& links;

    Status fail(int err) const { return Err("Unable to inspect custody tree: " + os_error(err)); }

    // Depth first in listing order; folders are entered by name from their parent's descriptor
    // and never through a link. Every name is kept, hidden ones included: an orphan can be
    // called anything. `depth` 0 is the custody tree itself, whose entries and whose matter
    // folders' entries are folders in the store's layout: a link there is reported.
    Status walk(int fd, const std::string& relative, int depth) const {
        FolderListing listing(fd);
        if (listing.get() == nullptr) return fail(errno);
        const int folder = ::dirfd(listing.get());
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(listing.get());
            if (de == nullptr) {
                if (errno != 0) return fail(errno);
                return Ok();
            }
            const std::string name = de->d_name;
            if (is_dot_entry(name)) continue;
            unsigned char type = de->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return fail(errno);
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
            }
            const std::string path = relative + "/" + name;
            if (type == DT_DIR) {
                // The staging folder holds imports in flight; check 5 counts what it holds.
                if (depth == 0 && name == ".staging") continue;
                const int child =
                    ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) return fail(errno);
                PELMIRAN_TRY(walk(child, path, depth + 1));
            } else if (type == DT_REG) {
                std::string text = lossy_utf8(path);
                if (!known.contains(text)) problems.push_back("orphan custody file: " + text);
            } else if (type == DT_LNK && depth < 2) {
                links.add(path);
            }
        }
    }
};

// Check 2. The custody tree is reached like every stored path, from the workspace folder and
// never through a link, so the check never lists folders outside the workspace.
Status check_orphans(const fs::path& workspace, const KnownPaths& known,
                     std::vector<std::string>& problems, LinkReport& links) {
    auto tree = open_folder_below(workspace, kDocumentsFolder, MakeFolders::No);
    if (!tree.ok()) return Ok();
    OrphanWalk walk{known, problems, links};
    return walk.walk(tree->release(), std::string(kDocumentsFolder), 0);
}

// Check 3. Spans of tombstoned versions are left out of the first count: the tombstone removes
// only their full-text rows and keeps the spans for what cited them, so counting them would
// report healthy data as damaged for ever. The first count is a NOT IN over the full-text
// rows' span ids, which SQLite builds once, instead of a scan of the full-text table per span.
constexpr std::string_view kLinkageCount =
    "SELECT (SELECT COUNT(*) FROM extraction_spans s WHERE s.id NOT IN (SELECT CAST(span_id AS "
    "INTEGER) FROM extraction_spans_fts WHERE span_id IS NOT NULL) AND s.document_version_id NOT "
    "IN (SELECT id FROM document_versions WHERE lifecycle_state='tombstoned')) + (SELECT "
    "COUNT(*) FROM extraction_spans_fts f LEFT JOIN extraction_spans s ON s.id=CAST(f.span_id "
    "AS INTEGER) WHERE s.id IS NULL OR s.document_version_id IS NOT f.document_version_id OR "
    "s.source_hash IS NOT f.source_hash)";

Result<std::int64_t> count_one(Database& db, std::string_view sql) {
    PELMIRAN_TRY_ASSIGN(auto stmt, db.prepare(sql));
    PELMIRAN_TRY(stmt.step());
    return stmt.read_named<std::int64_t>(0);
}

// Check 5: every entry that can be read, of any kind. A staging folder reached through a link
// is not listed (the link is reported instead).
Result<std::int64_t> count_staged(const fs::path& workspace) {
    auto staging = open_folder_below(workspace, kStagingFolder, MakeFolders::No);
    if (!staging.ok()) {
        // Only a staging folder that stands there and cannot be opened fails the check; a
        // missing one, or a path above it that cannot be examined, has nothing to count.
        const BelowFailure& f = staging.failure();
        if (f.kind != BelowFailure::System || f.at != kStagingFolder) return std::int64_t{0};
        return Err("Unable to inspect document staging: " + os_error(f.err));
    }
    FolderListing listing(staging->release());
    if (listing.get() == nullptr)
        return Err("Unable to inspect document staging: " + os_error(errno));
    std::int64_t count = 0;
    for (;;) {
        const dirent* de = ::readdir(listing.get());
        if (de == nullptr) break;
        if (!is_dot_entry(de->d_name)) ++count;
    }
    return count;
}

}  // namespace

bool is_invalid_custody_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..")
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

OrderedJson consistency_report_json(const ConsistencyReport& report) {
    OrderedJson out = OrderedJson::object();
    out["healthy"] = report.problems.empty();
    out["problems"] = report.problems;
    return out;
}

Result<ConsistencyReport> check_document_consistency(Database& db, const fs::path& workspace) {
    ConsistencyReport report;
    KnownPaths known;
    PELMIRAN_TRY(check_versions(db, workspace, known, report.problems));
    LinkReport links{report.problems, {}};
    check_storage_folders(workspace, links);
    PELMIRAN_TRY(check_orphans(workspace, known, report.problems, links));
    PELMIRAN_TRY_ASSIGN(auto unlinked, count_one(db, kLinkageCount));
    if (unlinked != 0) report.problems.emplace_back("extraction index linkage count mismatch");
    PELMIRAN_TRY_ASSIGN(auto journals,
                        count_one(db,
                                  "SELECT COUNT(*) FROM document_import_journal WHERE stage "
                                  "NOT IN ('finalized','rolled_back')"));
    if (journals != 0)
        report.problems.push_back(std::to_string(journals) + " recoverable document journal(s)");
    PELMIRAN_TRY_ASSIGN(auto staged, count_staged(workspace));
    if (staged != 0)
        report.problems.push_back(std::to_string(staged) + " orphan staged document(s)");
    return report;
}

}  // namespace pelmiran::document_foundation
