#pragma once
// A document of a matter as four rows written together: the document, its first version, a
// 'matter-document' source naming the document, and a snapshot of that source bound to the
// version. Attaching records what the caller states about a file; no file is read, copied or
// checked here (that is the document foundation's import), so the version stays unfinalized
// (no custody path, no source hash) until the foundation adopts it.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/errors.h"
#include "repositories/payloads.h"

namespace pelmiran::repositories {

// What only the legacy import supplies: the identifiers, content hash and creation time the
// earlier system gave the document. Absent members take new identifiers, the fingerprint and
// the database's UTC time.
struct ImportExtras {
    std::optional<std::string> version_id;
    std::optional<std::string> source_id;
    std::optional<std::string> source_snapshot_id;
    std::optional<std::string> content_hash;
    std::optional<std::string> created_at;
};

// The field checks of one document, in the fixed order id, path, name, fingerprint,
// mimeType, sizeBytes, kind; labels "document.<member>".
RepositoryResult<void> validate_document_input(const DocumentInput& document);

// The extras' own checks, in the order versionId, sourceId, sourceSnapshotId (identifier rule),
// contentHash (at most 1000 bytes), createdAt (at most 100); labels "document.<member>".
RepositoryResult<void> validate_import_extras(const ImportExtras& extras);

// The extension of a display name read as a path: what follows the last "." of its last
// component, case kept; empty when that component has no ".", only a leading one, or is "..".
std::string document_extension(std::string_view name);

// Checks the document, the matter identifier and the extras, then writes the four rows and the
// version pointer. Answers the attach data (keys in byte order): contentHash, fingerprint, id,
// kind, name, path, sourceId, sourceSnapshotId, versionId.
RepositoryResult<Json> attach_document_record(Database& db, std::string_view matter_id,
                                              const DocumentInput& document,
                                              const ImportExtras& extras = {});

}  // namespace pelmiran::repositories
