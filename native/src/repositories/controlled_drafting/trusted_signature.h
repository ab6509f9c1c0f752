#pragma once
// Checks a signed JSON object against the trust bundle: exactly one trusted key must match the
// caller's purpose and the object's signer members, and its Ed25519 or P-256 signature must
// verify over the bytes of the object's `signedPayloadDigest` text. The digest itself is not
// computed here; callers that bind it to the object's content compare it themselves.
#include <string_view>

#include "json/json.h"
#include "repositories/controlled_drafting/trust_bundle.h"
#include "result.h"

namespace pelmiran::controlled_drafting {

inline constexpr std::string_view kPurposeRuntime = "runtime";
inline constexpr std::string_view kPurposeControlledApproval = "controlled-approval";
inline constexpr std::string_view kPurposeEgressPolicy = "document-egress-policy";

// Against this process's bundle text, with this build's policy for development-only keys.
// The error is one of the verifier's fixed texts.
Status verify_trusted_signature(std::string_view purpose, const Json& object);

// The same against a given bundle text and policy.
Status verify_trusted_signature_with(std::string_view bundle_text, DevelopmentKeys policy,
                                     std::string_view purpose, const Json& object);

}  // namespace pelmiran::controlled_drafting
