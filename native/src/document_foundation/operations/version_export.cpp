#include "document_foundation/operations/version_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "db/sqlite.h"
#include "document_foundation/operations/shared.h"
#include "fs_util/posix_file.h"
#include "text/lossy_utf8.h"

namespace fs = std::filesystem;

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kNotFound = "Active document version was not found";
constexpr std::string_view kNotInCustody = "Document version is not in custody";
constexpr std::string_view kNotRegular =
    "Unable to activate export: destination is not a regular file";
constexpr std::string_view kStoredCopyGone =
    "The stored copy of this document is missing or not a file";

// Nothing at the name, or a regular file (not followed if a link): the rename must never
// replace a folder, a FIFO, a device or a link.
Status require_replaceable(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) return Ok();
        return Err("Unable to activate export: " + os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) return Err(std::string(kNotRegular));
    return Ok();
}

void remove_file(const fs::path& path) {
    ::unlink(path.c_str());
}

}  // namespace

// A version never taken into custody still carries the path the user's file had (possibly
// absolute, anywhere on the disk): it is not read, so nothing reads outside the custody store.
Result<CustodySource> read_custody_source(Database& db, std::string_view version_id) {
    auto read = [&]() -> Result<std::optional<CustodySource>> {
        PELMIRAN_TRY_ASSIGN(auto stmt,
                            db.cached("SELECT custody_path,source_hash,finalized_at IS NOT NULL,"
                                      "extension FROM document_versions WHERE id=?1 AND "
                                      "lifecycle_state!='tombstoned'"));
        PELMIRAN_TRY(stmt->bind_all(version_id));
        PELMIRAN_TRY_ASSIGN(bool row, stmt->step());
        if (!row) return Err(std::string(kNotFound));
        PELMIRAN_TRY_ASSIGN(auto path, stmt->read_named<std::optional<std::string>>(0));
        PELMIRAN_TRY_ASSIGN(auto hash, stmt->read_named<std::optional<std::string>>(1));
        PELMIRAN_TRY_ASSIGN(auto finalized, stmt->read_named<std::int64_t>(2));
        PELMIRAN_TRY_ASSIGN(auto extension, stmt->read_named<std::optional<std::string>>(3));
        if (!path || !hash || finalized == 0 || !is_custody_path(*path))
            return std::optional<CustodySource>();
        return std::optional(
            CustodySource{std::move(*path), extension.value_or(""), std::move(*hash)});
    };
    auto source = read();
    // The database's own text is not passed on.
    if (!source.ok()) return Err(std::string(kNotFound));
    if (!*source) return Err(std::string(kNotInCustody));
    return std::move(**source);
}

Result<FileDescriptor> open_custody_source(const fs::path& workspace, const CustodySource& source) {
    // The stored copy is reached without following a link and opened without waiting: a FIFO
    // or a folder swapped in for it is refused, never read or waited on.
    return open_stored_file(workspace, source.custody_path, kStoredCopyGone,
                            "Unable to read custody file: ");
}

OrderedJson exported_version_json(const ExportedVersion& exported) {
    OrderedJson out = OrderedJson::object();
    out["destinationPath"] = exported.destination_path;
    out["sourceHash"] = exported.source_hash;
    return out;
}

std::string export_temporary_name() {
    std::string id = random_prefixed_id("tmp");
    id[id.find(':')] = '-';
    return "." + id + ".pelmiran-export";
}

Result<ExportedVersion> export_version(Database& db, const fs::path& workspace,
                                       std::string_view version_id, const fs::path& destination) {
    PELMIRAN_TRY_ASSIGN(auto source, read_custody_source(db, version_id));

    const fs::path parent = destination.parent_path();
    if (parent.empty() || !destination.has_relative_path())
        return Err(std::string("Export destination has no parent"));
    std::error_code ec;
    const fs::path folder = fs::canonical(parent, ec);
    if (ec) return Err("Unable to resolve export parent: " + ec.message());
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..")
        return Err(std::string("Export destination has no filename"));
    const fs::path target = folder / name;
    // Before anything is written: a folder or special file under the chosen name stays as it is.
    PELMIRAN_TRY(require_replaceable(target));

    PELMIRAN_TRY_ASSIGN(auto custody, open_custody_source(workspace, source));
    const fs::path temporary = folder / export_temporary_name();
    auto copy = stage_private_copy_from(custody.get(), temporary);
    if (!copy.ok()) {
        // A temporary name that already existed is someone else's file; anything created under
        // it by this copy is ours to remove.
        if (!copy.is(ErrorCode::StagingFailed)) remove_file(temporary);
        return copy.take_error();
    }
    if (copy->hash != source.source_hash) {
        remove_file(temporary);
        return Err(std::string("Custody hash verification failed during export"));
    }
    if (auto replaceable = require_replaceable(target); !replaceable.ok()) {
        remove_file(temporary);
        return replaceable.take_error();
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int err = errno;
        remove_file(temporary);
        return Err("Unable to activate export: " + os_error(err));
    }
    // The bytes under the chosen name were verified before the rename; a failed folder sync
    // leaves them there and reports that their place may not survive a power cut.
    PELMIRAN_TRY(sync_directory(folder));
    PELMIRAN_TRY_ASSIGN(auto written, hash_file_sha256(target, false));
    if (written != source.source_hash) {
        // Wrong bytes must not stay under the user's name.
        remove_file(target);
        return Err(std::string("Export destination failed post-write hash verification"));
    }
    return ExportedVersion{path_text(destination), std::move(copy->hash)};
}

}  // namespace pelmiran::document_foundation
