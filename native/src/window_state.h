#pragma once
// Per-window clean-up and the file-dialog grants.
#include <filesystem>
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kNativePickerOwner = "__native_picker__";

// When a window is destroyed: its approval, cached connection, grants and limiter bucket go.
// Every step runs even when an earlier one failed; each failure is logged as a warning and the
// first is returned. Other windows and the unclaimed dialog grants are untouched.
Status revoke_destroyed_window_state(NativeState& state, std::string_view window_label);

// The path under which a user-selected path is granted: the canonical form of an existing
// path, else the canonical nearest existing ancestor joined with the rest.
Result<std::filesystem::path> resolve_selected_path(std::string_view path);

// Records a path that a native file dialog granted, under "__native_picker__", with the kind of
// dialog that granted it.
Status record_native_picker_grant(NativePickerGrantRegistry& grants, std::string_view path,
                                  PickerDialog dialog);

}  // namespace pelmiran
