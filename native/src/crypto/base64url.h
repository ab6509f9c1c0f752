#pragma once
// Base64url as signed objects and public keys carry it: the URL-safe alphabet ("-" and "_"),
// no "=" padding and zero leftover bits in the last character. Anything else is refused, so
// one byte string has exactly one accepted text.
#include <optional>
#include <string>
#include <string_view>

namespace pelmiran {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode_strict(std::string_view text);

}  // namespace pelmiran
