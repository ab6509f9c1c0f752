#pragma once
// Standard base64 with "=" padding. The decoder accepts only the canonical text: every
// padding character where it belongs and nowhere else, zero leftover bits, no whitespace.
// Files that carry key material are read strictly so that two different texts never decode
// to the same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmiran {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode_canonical(std::string_view text);
// The same, decoded in one pass onto the end of `out`; false (with `out` partly grown) when
// the text is not canonical base64.
bool base64_decode_canonical_append(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace pelmiran
