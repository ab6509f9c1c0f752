#pragma once
// The check in front of every workspace command: the path is a folder, and it is the folder
// approved for the calling window.
#include <filesystem>
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

// Canonical absolute path of an existing folder.
Result<std::filesystem::path> canonicalize_workspace_directory(const std::filesystem::path& path);
// The canonical path, when it is the folder approved for the window. The registry lock is
// held only for the lookup.
Result<std::filesystem::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                                         std::string_view window_label,
                                                         const std::filesystem::path& path);

}  // namespace pelmiran
