#pragma once
// Paths the native file dialogs granted, and how a command claims one. A grant is recorded
// under "__native_picker__" when the user picks a path, then moves to the first window that
// claims it; that window keeps it until its grants are revoked.
#include <filesystem>
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kNativePickerOwner = "__native_picker__";

// The path under which a user-selected path is granted: the canonical form of an existing
// path, else the canonical nearest existing ancestor joined with the rest.
Result<std::filesystem::path> resolve_selected_path(std::string_view path);

// Records a path that a native file dialog granted, under "__native_picker__", with the kind of
// dialog that granted it.
Status record_native_picker_grant(NativePickerGrantRegistry& grants, std::string_view path,
                                  PickerDialog dialog);

// Claims a grant of `dialog`'s kind for the window and answers the resolved path, the only
// path the caller may then touch. Writers that replace files claim Save grants; readers
// (imports) claim Open grants, so a file picked to be read can never be overwritten.
Result<std::filesystem::path> claim_native_picker_path(NativePickerGrantRegistry& registry,
                                                       std::string_view window_label,
                                                       std::string_view path, PickerDialog dialog);

// Whether the window could claim a grant of `dialog`'s kind for the path now, without using it
// up: the resolved path when it could.
Result<std::filesystem::path> peek_native_picker_path(NativePickerGrantRegistry& registry,
                                                      std::string_view window_label,
                                                      std::string_view path, PickerDialog dialog);

}  // namespace pelmiran
