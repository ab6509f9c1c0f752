#pragma once
// The one white-space rule of the system's text checks and trims: the Unicode White_Space
// property, nothing more. U+FEFF (a byte order mark) and U+200B are not white space, and a
// byte that does not begin valid UTF-8 never is.
#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmiran {

bool is_unicode_white_space(char32_t c);

// Decodes one strict UTF-8 sequence at text[i]; answers the code point and advances i, or
// answers nothing (i unchanged) for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// The text without White_Space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace pelmiran
