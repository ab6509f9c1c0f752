#pragma once
#include <cstddef>
#include <string_view>

namespace pelmiran {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Unicode scalar values in valid UTF-8 text.
std::size_t utf8_scalar_count(std::string_view text);

}  // namespace pelmiran
