#pragma once
// Bringing a whole matter from an older system's matter file into the workspace in one command.
// The older system's identifiers are kept, and the references between its lists must point into
// the same payload. Every list is checked before the first row is written, so a faulty file is
// refused with nothing to roll back in nearly every case; the dispatcher's transaction covers
// the rest.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"
#include "repositories/documents.h"
#include "repositories/errors.h"
#include "repositories/payloads.h"

namespace pelmiran::repositories {

// The document part of a legacy document, as a matter's own document would be attached.
DocumentInput legacy_document_to_input(const LegacyDocumentInput& document);
// The identifiers, content hash and creation time the older system gave the document.
ImportExtras legacy_document_extras(const LegacyDocumentInput& document);

// Every check of the payload in its fixed order, writing nothing; the first failure is the
// answer. The matter record's own rules beyond its id and name are left to the write.
RepositoryResult<void> check_legacy_matter_import(const LegacyMatterImport& payload);

// The draft history as one 'legal-draft' artefact with its versions numbered from 1, the last
// one current. Null for an empty history (nothing written); else {artefactId,
// currentVersionId, versions: [{contentHash, id, versionNumber, wordCount}]}.
RepositoryResult<Json> import_legacy_draft_history(
    Database& db, std::string_view matter_id, const std::optional<std::string>& draft_artefact_id,
    std::span<const LegacyDraftVersionInput> versions,
    const std::optional<std::string>& matter_created_at);

}  // namespace pelmiran::repositories
