#pragma once
// The digest rules of controlled drafting: content digests over canonical JSON, and stored
// content hashes (bare hexadecimal) brought to the "sha256:" form before they are compared.
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/json.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

inline constexpr std::string_view kCanonicalEncodingFailed =
    "controlled drafting canonical encoding failed";

// "sha256:" and the 64 lower-case hexadecimal digits of SHA-256 over the value's canonical
// bytes; VALIDATION_ERROR "controlled drafting canonical encoding failed" when the value has no
// canonical form.
repositories::RepositoryResult<std::string> canonical_payload_digest(const Json& value);

// The same over a copy of the object without the named members (the digest members
// themselves). A value that is not an object is digested whole.
repositories::RepositoryResult<std::string> canonical_payload_digest_without(
    const Json& object, std::initializer_list<std::string_view> members);

// The digest of the object without `without` equals the object's `member` text: "controlled
// drafting envelope field is invalid" when that member is not a text, `mismatch` when it
// differs.
repositories::RepositoryResult<void> check_member_digest(
    const Json& object, std::initializer_list<std::string_view> without, std::string_view member,
    std::string_view mismatch);

// The text unchanged when it begins with "sha256:", else "sha256:" followed by it.
std::string ensure_sha256_prefix(std::string_view digest);

}  // namespace pelmiran::controlled_drafting
