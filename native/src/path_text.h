#pragma once
// Paths become text (results, log lines, cache keys) by lossy UTF-8 conversion: every byte
// sequence that is not valid UTF-8 becomes U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmiran {

std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace pelmiran
