#pragma once
// Approving a workspace folder for a window, and the default workspace folder. An approval
// lasts for the life of the process and is never written to disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

// The text checks applied to every user-supplied path before any other use.
Result<std::filesystem::path> validate_user_path(std::string_view text);

// Records `folder` as the window's approved workspace; a change of folder evicts the window's
// cached connection to the old one and revokes its grants and limiter bucket.
Result<std::filesystem::path> authorize_window_workspace(NativeState& state,
                                                         std::string_view window_label,
                                                         const std::filesystem::path& folder);

Status evict_cached_connection(ConnectionCache& cache, std::string_view window_label,
                               const std::filesystem::path& workspace);
Status revoke_window_grants(NativePickerGrantRegistry& grants, FileOperationLimiter& limiter,
                            std::string_view window_label);

Result<std::string> allow_workspace_path(NativeState& state, std::string_view window_label,
                                         std::string_view path);
Result<std::string> get_default_workspace(NativeState& state, std::string_view window_label);

CommandAnswer serve_allow_workspace_path(CommandContext& ctx);
CommandAnswer serve_get_default_workspace(CommandContext& ctx);

}  // namespace pelmiran
