#pragma once
// One byte form per JSON value, for digests that must not depend on member insertion order.
#include <string>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

// Compact canonical bytes: JCS string and float forms, exact integers, object members
// ordered by the bytes of their serialised keys (quotation marks and escapes included).
Result<std::string> canonical_json_bytes(const Json& value);

// "sha256:" followed by 64 lower-case hexadecimal digits of SHA-256 over the bytes.
std::string content_digest(std::string_view bytes);

}  // namespace pelmiran
