#pragma once
// The document commands that change a matter's documents after import: the review queue's
// list and decision, and the tombstone of a version. Each works inline on its command task
// under the workspace connection's lock, held to the answer.
#include "command_interface.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kListDocumentReviewsCommand = "list_document_reviews";
inline constexpr std::string_view kResolveDocumentReviewCommand = "resolve_document_review";
inline constexpr std::string_view kTombstoneDocumentVersionCommand = "tombstone_document_version";

// Argument `input` (ReviewQueryInput): the JSON array of the matter's reviews.
CommandAnswer serve_list_document_reviews(CommandContext& ctx);
// Argument `input` (ReviewDecisionInput): the matter's new revision as a bare integer.
CommandAnswer serve_resolve_document_review(CommandContext& ctx);
// Argument `input` (DeleteInput): the matter's new revision as a bare integer.
CommandAnswer serve_tombstone_document_version(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
