#pragma once
// Writes bytes the page produced (an exported draft, for instance) to a file the user chose in
// the native save dialog: only where that dialog granted access, through a synchronised
// temporary file renamed into place, so the destination holds either its old content or the
// whole export.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command_table.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kMaxSelectedExportBytes = 104857600;  // 100 MiB

// The ExportWriteResult record, or the failure message.
Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path,
                                          std::span<const std::uint8_t> contents);

CommandAnswer serve_write_selected_export(CommandContext& ctx);

}  // namespace pelmiran
