#pragma once
// Installing a verified update: the archive is the one executable gzip-compressed. It is
// unpacked into a private temporary beside the running executable, synced, and renamed over it,
// so the executable is either the old file or the whole new one, never a mixture.
#include <cstdint>
#include <filesystem>

#include "result.h"

namespace pelmiran::updater {

// The largest executable an archive may unpack to.
inline constexpr std::uint64_t kMaxUnpackedExecutable = 2ull * 1024 * 1024 * 1024;

Status install_gzip_executable(const std::filesystem::path& archive,
                               const std::filesystem::path& executable);

}  // namespace pelmiran::updater
