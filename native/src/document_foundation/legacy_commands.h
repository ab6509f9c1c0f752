#pragma once
// The hand-off of a workspace's legacy single-file matter ("matter.json" at the top of the
// folder): prepare reads it, keeps a verified content-addressed copy in the product folder and
// hands the parsed value with its SHA-256 to the page, which imports it as a matter; finalize
// proves that neither the file nor the copy changed meanwhile and only then deletes the file.
// Neither opens the workspace database.
#include <filesystem>
#include <string_view>

#include "command_interface.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran::document_foundation {

inline constexpr std::string_view kPrepareLegacyMatterImportCommand =
    "prepare_legacy_matter_import";
inline constexpr std::string_view kFinalizeLegacyMatterImportCommand =
    "finalize_legacy_matter_import";

inline constexpr std::string_view kLegacyMatterFile = "matter.json";
// "matter.json" of exactly this size passes; one byte more is refused.
inline constexpr std::size_t kLegacyMatterLimitBytes = 10485760;

// The work on the canonical approved folder: {jsonData, sourceHash}, or null when there is no
// "matter.json" to reach.
Result<Json> prepare_legacy_matter(const std::filesystem::path& workspace);
Status finalize_legacy_matter(const std::filesystem::path& workspace, std::string_view source_hash);

// Argument `workspacePath`: LegacyMatterSnapshot or null.
CommandAnswer serve_prepare_legacy_matter_import(CommandContext& ctx);
// Arguments `workspacePath`, `sourceHash`: null once "matter.json" is removed.
CommandAnswer serve_finalize_legacy_matter_import(CommandContext& ctx);

}  // namespace pelmiran::document_foundation
