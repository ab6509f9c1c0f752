#pragma once
// The trust bundle: the signing keys this build trusts, a JSON text fixed at build time
// (config/trust-bundle.json, or the file named by -DPELMIRAN_TRUST_BUNDLE). It is read anew at
// every verification, so a malformed text is reported by each one rather than once at start.
//
// Keys marked development-only (the bundle's own "developmentOnly": true, or a key's) are
// selected only by test builds; every other build passes them over, as if they were absent.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran::controlled_drafting {

struct TrustKey {
    std::string purpose;
    std::string issuer;
    std::string signing_key_id;
    std::string issuer_capability_digest;
    std::string signature_algorithm;
    Json public_jwk;                // an object; its members are read by the algorithm's branch
    bool development_only = false;  // the key's own flag or the bundle's
};

struct TrustBundle {
    std::int64_t version = 0;
    bool development_only = false;
    std::vector<TrustKey> keys;
};

enum class DevelopmentKeys { Accept, Refuse };

// What this build does with development-only keys: Accept in test builds, Refuse otherwise.
DevelopmentKeys build_development_key_policy();

// Reads the bundle: an object with an integer `version` and a list `keys` of objects that
// hold the six key members (five texts and the object `publicJwk`), each exactly once; an
// optional boolean `developmentOnly` at either level. Other members are ignored. Any other
// form answers an error (the verifier reports it as "native trust bundle invalid").
Result<TrustBundle> parse_trust_bundle(std::string_view text);

// The keys whose purpose and four signer members equal the given ones byte for byte, leaving
// out development-only keys when the policy refuses them.
std::vector<const TrustKey*> matching_keys(const TrustBundle& bundle, std::string_view purpose,
                                           std::string_view issuer, std::string_view signing_key_id,
                                           std::string_view issuer_capability_digest,
                                           std::string_view signature_algorithm,
                                           DevelopmentKeys policy);

// The bundle text of this process. The product's executables answer the text built in; the
// test and benchmark programs (and pelmiran-invoke of test builds) link a variant that answers
// the text set below when one was set.
std::string_view trust_bundle_text();
// The built-in text, whatever the variant.
std::string_view builtin_trust_bundle_text();

// Only in the variant linked by test and benchmark programs: every later verification in the
// process reads `text` (kept as given, byte for byte) instead of the built-in bundle.
void set_trust_bundle_text_for_tests(std::string text);
// Back to the built-in text.
void clear_trust_bundle_text_for_tests();

}  // namespace pelmiran::controlled_drafting
