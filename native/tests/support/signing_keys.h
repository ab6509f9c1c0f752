#pragma once
// Signing keys made at run time for tests of signed objects (no private key is ever stored),
// and the trust bundle entries that name them.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/base64url.h"
#include "json/canonical.h"
#include "json/json.h"

namespace pelmiran::testing {

class SigningKey {
  public:
    enum class Kind { Ed25519, P256 };

    static SigningKey ed25519() {
        return SigningKey(Kind::Ed25519, EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    }
    static SigningKey p256() {
        return SigningKey(Kind::P256, EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    }
    // An Ed25519 key from a 32-byte seed (the RFC 8032 vectors).
    static SigningKey ed25519_from_seed(const std::string& seed) {
        return SigningKey(Kind::Ed25519,
                          EVP_PKEY_new_raw_private_key(
                              EVP_PKEY_ED25519, nullptr,
                              reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    }

    Kind kind() const { return kind_; }
    std::string algorithm() const {
        return kind_ == Kind::Ed25519 ? "ed25519" : "ecdsa-p256-sha256";
    }

    // Ed25519: the 32 public bytes. P-256: x then y, 32 bytes each.
    std::string public_bytes() const {
        if (kind_ == Kind::Ed25519) {
            std::string out(32, '\0');
            std::size_t n = 32;
            EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()),
                                        &n);
            return out;
        }
        return coordinate(OSSL_PKEY_PARAM_EC_PUB_X) + coordinate(OSSL_PKEY_PARAM_EC_PUB_Y);
    }

    Json jwk() const {
        const std::string pub = public_bytes();
        if (kind_ == Kind::Ed25519)
            return {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", base64url_encode(pub)}};
        return {{"kty", "EC"},
                {"crv", "P-256"},
                {"x", base64url_encode(pub.substr(0, 32))},
                {"y", base64url_encode(pub.substr(32))}};
    }

    // Ed25519: the 64-byte signature. P-256: DER, or 64 bytes r || s when `raw`.
    std::string sign(std::string_view message, bool raw = false) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        const EVP_MD* md = kind_ == Kind::Ed25519 ? nullptr : EVP_sha256();
        std::size_t n = 0;
        const auto* m = reinterpret_cast<const unsigned char*>(message.data());
        if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &n, m, message.size()) != 1)
            throw std::runtime_error("sign failed");
        std::string sig(n, '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, m,
                           message.size()) != 1)
            throw std::runtime_error("sign failed");
        sig.resize(n);
        if (kind_ == Kind::Ed25519 || !raw) return sig;
        const unsigned char* at = reinterpret_cast<const unsigned char*>(sig.data());
        ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(sig.size()));
        std::string out(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(out.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(out.data()) + 32,
                     32);
        ECDSA_SIG_free(parsed);
        return out;
    }

  private:
    SigningKey(Kind kind, EVP_PKEY* key) : kind_(kind), key_(key, EVP_PKEY_free) {
        if (!key) throw std::runtime_error("key generation failed");
    }
    std::string coordinate(const char* name) const {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key_.get(), name, &bn);
        std::string out(32, '\0');
        BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
        BN_free(bn);
        return out;
    }

    Kind kind_;
    std::shared_ptr<EVP_PKEY> key_;
};

// One trust bundle entry for `key`; the signer members of objects it signs come from signer().
struct TrustedSigner {
    SigningKey key;
    std::string purpose;
    std::string issuer = "test-issuer";
    std::string key_id = "test-key-1";
    std::string capability = "sha256:" + std::string(64, 'c');

    Json entry() const {
        return {{"purpose", purpose},
                {"issuer", issuer},
                {"signingKeyId", key_id},
                {"issuerCapabilityDigest", capability},
                {"signatureAlgorithm", key.algorithm()},
                {"publicJwk", key.jwk()}};
    }
    // Adds the four signer members, then `signedPayloadDigest` (the content digest of the
    // object without its digest and signature members, unless the object already names one)
    // and the signature over it.
    Json sign(Json object, bool raw = false) const {
        object["issuer"] = issuer;
        object["signingKeyId"] = key_id;
        object["issuerCapabilityDigest"] = capability;
        object["signatureAlgorithm"] = key.algorithm();
        if (!object.contains("signedPayloadDigest")) {
            Json body = object;
            body.erase("signature");
            body.erase("receiptDigest");
            object["signedPayloadDigest"] = content_digest(canonical_json_bytes(body).value());
        }
        object["signature"] =
            base64url_encode(key.sign(object["signedPayloadDigest"].get<std::string>(), raw));
        return object;
    }
};

inline std::string bundle_text(std::initializer_list<Json> entries, bool development_only = false) {
    Json bundle = {{"version", 1}, {"keys", Json::array()}};
    if (development_only) bundle["developmentOnly"] = true;
    for (const auto& e : entries) bundle["keys"].push_back(e);
    return bundle.dump();
}

}  // namespace pelmiran::testing
