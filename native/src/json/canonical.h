#pragma once
// One byte form per JSON value, for digests that must not depend on member insertion order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

// Compact canonical bytes: JCS string and float forms, exact integers, object members
// ordered by the bytes of their serialised keys (quotation marks and escapes included).
Result<std::string> canonical_json_bytes(const Json& value);

// content_digest of the value's canonical bytes, hashed where they are written (no copy).
std::string canonical_digest(const Json& value);

// One member of an object that is never built: its key and a value held elsewhere.
using CanonicalMember = std::pair<std::string_view, const Json*>;
// content_digest of the canonical bytes of the object holding exactly these members (keys
// distinct), written straight from the referenced values: an object "without" some members,
// or one assembled from parts of others, costs no copy of those values.
std::string canonical_members_digest(std::vector<CanonicalMember> members);

// "sha256:" followed by 64 lower-case hexadecimal digits of SHA-256 over the bytes.
std::string content_digest(std::string_view bytes);

}  // namespace pelmiran
