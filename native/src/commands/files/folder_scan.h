#pragma once
// Listings of the approved workspace folder for the page's file view: one bounded answer, or
// pages with a cursor over the whole tree.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "json/json.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr std::size_t kScanEntryLimit = 5000;
inline constexpr std::uint64_t kScanDefaultPageSize = 2000;

// Canonical path of a folder the window may scan: its approved workspace folder or a folder
// below it.
Result<std::filesystem::path> resolve_scan_root(NativeState& state, std::string_view window_label,
                                                std::string_view path);

// Modification time as RFC 3339 UTC text with the fewest of 0, 3, 6 or 9 fraction digits that
// show it exactly; empty before 1970 or past year 9999.
std::string rfc3339_modified(std::int64_t seconds, long nanoseconds);

// Lower-cased extension of a file name (after its last dot); empty when it has none.
std::string scan_extension(std::string_view name);

// The DirectoryScan / DirectoryScanPage records, or the failure message. A page that leaves
// more to serve names its walk (scan_id); a later page given that name and its cursor is
// served from the same walk, so paging the whole tree walks it once.
Result<OrderedJson> scan_directory(NativeState& state, std::string_view window_label,
                                   std::string_view path);
Result<OrderedJson> scan_directory_paginated(
    NativeState& state, std::string_view window_label, std::string_view path,
    std::optional<std::uint64_t> cursor, std::optional<std::uint64_t> page_size,
    std::optional<std::string_view> scan_id = std::nullopt);

CommandAnswer serve_scan_directory(CommandContext& ctx);
CommandAnswer serve_scan_directory_paginated(CommandContext& ctx);

}  // namespace pelmiran
