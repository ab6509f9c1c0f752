#pragma once
// The document commands that look after a matter's documents once imported: the review queue's
// list and decision, the tombstone of a version, the consistency check of the store and the
// export of a version. Each works inline on its command task under the workspace connection's
// lock, held to the answer.
#include "command_interface.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kListDocumentReviewsCommand = "list_document_reviews";
inline constexpr std::string_view kResolveDocumentReviewCommand = "resolve_document_review";
inline constexpr std::string_view kTombstoneDocumentVersionCommand = "tombstone_document_version";
inline constexpr std::string_view kExportDocumentVersionCommand = "export_document_version";

// Argument `input` (ReviewQueryInput): the JSON array of the matter's reviews.
CommandAnswer serve_list_document_reviews(CommandContext& ctx);
// Argument `input` (ReviewDecisionInput): the matter's new revision as a bare integer.
CommandAnswer serve_resolve_document_review(CommandContext& ctx);
// Argument `input` (DeleteInput): the matter's new revision as a bare integer.
CommandAnswer serve_tombstone_document_version(CommandContext& ctx);
// Argument `workspacePath`: the ConsistencyReport {healthy, problems}.
CommandAnswer serve_validate_document_consistency(CommandContext& ctx);
// Argument `input` (VersionPathInput): {destinationPath, sourceHash}.
CommandAnswer serve_export_document_version(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
