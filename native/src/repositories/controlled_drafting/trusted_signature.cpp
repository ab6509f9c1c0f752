#include "repositories/controlled_drafting/trusted_signature.h"

#include <string>

#include "crypto/base64url.h"
#include "repositories/controlled_drafting/signature_math.h"

namespace pelmiran::controlled_drafting {

namespace {

// A member that is absent or not a text, or an object that is not an object at all.
Result<std::string_view> signature_field(const Json& object, const char* name) {
    if (object.is_object())
        if (auto it = object.find(name); it != object.end() && it->is_string())
            return std::string_view(it->get_ref<const std::string&>());
    return Err(std::string("signature field ") + name + " missing");
}

Result<std::string> decode_base64url(std::string_view text) {
    auto bytes = base64url_decode_strict(text);
    if (!bytes) return Err("base64url value invalid");
    return std::move(*bytes);
}

Result<std::string> jwk_coordinate(const Json& jwk, const char* name, const char* missing) {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) return Err(missing);
    return decode_base64url(it->get_ref<const std::string&>());
}

}  // namespace

Status verify_trusted_signature(std::string_view purpose, const Json& object) {
    return verify_trusted_signature_with(trust_bundle_text(), build_development_key_policy(),
                                         purpose, object);
}

Status verify_trusted_signature_with(std::string_view bundle_text, DevelopmentKeys policy,
                                     std::string_view purpose, const Json& object) {
    auto bundle = parse_trust_bundle(bundle_text);
    if (!bundle.ok()) return Err("native trust bundle invalid");
    if (bundle->version != 1) return Err("native trust bundle version invalid");

    PELMIRAN_TRY_ASSIGN(auto issuer, signature_field(object, "issuer"));
    PELMIRAN_TRY_ASSIGN(auto key_id, signature_field(object, "signingKeyId"));
    PELMIRAN_TRY_ASSIGN(auto capability, signature_field(object, "issuerCapabilityDigest"));
    auto algorithm = signature_field(object, "signatureAlgorithm");
    PELMIRAN_TRY(algorithm);

    const auto keys =
        matching_keys(bundle.value(), purpose, issuer, key_id, capability, *algorithm, policy);
    if (keys.size() != 1) return Err("signature key is not trusted");
    const TrustKey& key = *keys.front();

    PELMIRAN_TRY_ASSIGN(auto signature_text, signature_field(object, "signature"));
    auto signature = decode_base64url(signature_text);
    PELMIRAN_TRY(signature);
    // The signed message is the digest text's own bytes.
    PELMIRAN_TRY_ASSIGN(auto message, signature_field(object, "signedPayloadDigest"));

    if (*algorithm == "ed25519") {
        PELMIRAN_TRY_ASSIGN(auto x, jwk_coordinate(key.public_jwk, "x", "Ed25519 JWK missing x"));
        return ed25519_verify_message(x, *signature, message);
    }
    if (*algorithm == "ecdsa-p256-sha256") {
        PELMIRAN_TRY_ASSIGN(auto x, jwk_coordinate(key.public_jwk, "x", "P-256 JWK missing x"));
        PELMIRAN_TRY_ASSIGN(auto y, jwk_coordinate(key.public_jwk, "y", "P-256 JWK missing y"));
        return p256_verify_message(x, y, *signature, message);
    }
    return Err("signature algorithm unsupported");
}

}  // namespace pelmiran::controlled_drafting
