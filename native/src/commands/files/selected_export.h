#pragma once
// Writes bytes the page produced (an exported draft, for instance) to a file the user chose in
// the native save dialog: only where that dialog granted access, through a synchronised
// temporary file renamed into place, so the destination holds either its old content or the
// whole export.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "commands/command_table.h"
#include "fs_util/upload_file.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kMaxSelectedExportBytes = 104857600;  // 100 MiB

// The ExportWriteResult record, or the failure message.
Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path,
                                          std::span<const std::uint8_t> contents);

// Exports at least this large are written into their temporary file as their bytes arrive.
inline constexpr std::size_t kExportUploadFileBytes = 1u << 20;

// The file the bytes of an export to `path` go into while they arrive from the page, beside
// the destination, when this window's save dialog granted that path (the grant is only looked
// at, not used up) and the export is large enough to gain by it. Null otherwise, or when the
// file cannot be made: the bytes then arrive in memory and the command reports what is wrong.
std::unique_ptr<UploadFile> open_export_upload(NativeState& state, std::string_view window_label,
                                               std::string_view path, std::size_t total);

// The same export from bytes that arrived in `file`: the checks and the grant as above, then
// only the synchronisation and rename of the file that is already written.
Result<OrderedJson> write_selected_export(NativeState& state, std::string_view window_label,
                                          std::string_view path, UploadFile& file);

// The same road for bytes made here as the export is written (by a helper program, say): the
// grant is used as above, then `produce` hands the bytes to the sink it is given, which writes
// them into the temporary file and takes their digest as they pass (false when it could not
// write them); a failure of `produce` removes the temporary file and is the answer. There is no
// size cap: the bytes never come through the page.
using ExportSink = std::function<bool(std::string_view)>;
using ExportProducer = std::function<Status(const ExportSink&)>;
Result<OrderedJson> write_selected_export_streamed(NativeState& state,
                                                   std::string_view window_label,
                                                   std::string_view path,
                                                   const ExportProducer& produce);

CommandAnswer serve_write_selected_export(CommandContext& ctx);

}  // namespace pelmiran
