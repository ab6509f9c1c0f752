#pragma once
// Short leading excerpts of the plain-text files (Markdown, text, CSV) of the approved
// workspace, each with the digest of its whole file. Bounded in every direction so one call
// can neither read nor answer much.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "commands/command_table.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kMaxExcerpts = 12;
inline constexpr std::size_t kMaxExcerptBytes = 8000;
inline constexpr std::size_t kExcerptBudgetBytes = 56000;
inline constexpr std::size_t kMaxExcerptFileBytes = 2000000;

// The excerpts of the canonical approved folder, in walk order. Never fails: a file that
// cannot be read whole, within the size bound and as UTF-8 is left out.
OrderedJson collect_workspace_excerpts(const std::filesystem::path& folder);

// The checks in front of the walk: the limiter, then the window's approved folder. Answers
// the canonical folder to hand to collect_workspace_excerpts on the blocking pool.
Result<std::filesystem::path> prepare_workspace_excerpts(NativeState& state,
                                                         std::string_view window_label,
                                                         std::string_view workspace_path);

// Runs on the blocking pool (its table row is marked so).
CommandAnswer serve_list_workspace_text_excerpts(CommandContext& ctx);

}  // namespace pelmiran
