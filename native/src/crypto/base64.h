#pragma once
// Standard base64 with "=" padding. The decoder accepts only the canonical text: every
// padding character where it belongs and nowhere else, zero leftover bits, no whitespace.
// Files that carry key material are read strictly so that two different texts never decode
// to the same bytes.
#include <optional>
#include <string>
#include <string_view>

namespace pelmiran {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode_canonical(std::string_view text);

}  // namespace pelmiran
