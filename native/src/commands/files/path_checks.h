#pragma once
// Path text checks shared by the file commands.
#include <filesystem>
#include <string>
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

Result<std::filesystem::path> validate_user_path(std::string_view text);

// The canonical folder when it is the one approved for the window.
Result<std::filesystem::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                                         std::string_view window_label,
                                                         std::string_view path);

}  // namespace pelmiran
