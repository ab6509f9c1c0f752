#pragma once
// Paths and other byte strings become text by lossy UTF-8 conversion wherever they are
// compared, logged, hashed or used as keys: every byte sequence that is not valid UTF-8
// becomes U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace pelmiran {

// Valid UTF-8 is returned unchanged. Each maximal invalid subsequence becomes one U+FFFD
// (the "substitution of maximal subparts" practice, as most decoders do).
std::string lossy_utf8(std::string_view bytes);

inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace pelmiran
