#pragma once
// Copying one version's custody bytes out to a file the user chose in the save dialog. The copy
// is proved twice: the bytes copied into a hidden temporary file beside the destination must
// hash to the version's source hash before one rename puts them under the chosen name, and the
// file at that name is hashed again afterwards. Nothing in the database changes.
#include <filesystem>
#include <string>
#include <string_view>

#include "fs_util/posix_file.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran {
class Database;
}

namespace pelmiran::document_foundation {

// The stored copy of a version that is not tombstoned: its custody path (of the store's
// shape), the extension and hash recorded for it.
struct CustodySource {
    std::string custody_path;
    std::string extension;
    std::string source_hash;
};
// "Active document version was not found" (also for any database failure, whose text is not
// passed on), or "Document version is not in custody" for one never taken into custody.
Result<CustodySource> read_custody_source(Database& db, std::string_view version_id);
// That copy opened for reading, never through a link or a special file.
Result<FileDescriptor> open_custody_source(const std::filesystem::path& workspace,
                                           const CustodySource& source);

struct ExportedVersion {
    std::string destination_path;  // the claimed destination as text (lossy UTF-8)
    std::string source_hash;
};

// {"destinationPath", "sourceHash"}, in that order.
OrderedJson exported_version_json(const ExportedVersion& exported);

// The temporary name in the destination's folder: ".tmp-<32 hex>.pelmiran-export".
std::string export_temporary_name();

// Exports the version that is not tombstoned to `destination` (the path the picker claim
// resolved). Only a finalized version whose custody path has the custody store's shape is
// exported. The temporary file is removed on every failure after it was created, and the final
// file too when its post-write hash differs. `workspace` is the canonical approved folder; the
// caller holds the connection's lock until the answer.
Result<ExportedVersion> export_version(Database& db, const std::filesystem::path& workspace,
                                       std::string_view version_id,
                                       const std::filesystem::path& destination);

}  // namespace pelmiran::document_foundation
