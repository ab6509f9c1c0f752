#pragma once
// The read-only document commands: the versions of a document, the readable text of one
// version, span search, and the exact citable spans of a matter. Each reads inline under the
// workspace connection's lock and writes nothing.
#include "command_interface.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kListDocumentVersionsCommand = "list_document_versions";
inline constexpr std::string_view kGetDocumentPreviewCommand = "get_document_preview";
inline constexpr std::string_view kSearchDocumentSpansCommand = "search_document_spans";
inline constexpr std::string_view kListMatterIntelligenceSpansCommand =
    "list_matter_intelligence_spans";

// Argument `input` (DocumentQueryInput): every finalized version, oldest first.
CommandAnswer serve_list_document_versions(CommandContext& ctx);
// Argument `input` (VersionPathInput): one version that is not tombstoned, with its text.
CommandAnswer serve_get_document_preview(CommandContext& ctx);
// Argument `input` (SearchInput): at most 100 hits of one matter's spans.
CommandAnswer serve_search_document_spans(CommandContext& ctx);
// Argument `input` (MatterSpanQueryInput): the matter's exact spans and omissions.
CommandAnswer serve_list_matter_intelligence_spans(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
