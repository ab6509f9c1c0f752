#include "repositories/controlled_drafting/trusted_signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/base64.h"
#include "crypto/base64url.h"
#include "crypto/crypto.h"
#include "repositories/controlled_drafting/signature_math.h"
#include "support/signing_keys.h"

namespace pelmiran::controlled_drafting {
namespace {

using pelmiran::testing::bundle_text;
using pelmiran::testing::SigningKey;
using pelmiran::testing::TrustedSigner;

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// S + L, little-endian: the same signature with S moved to or past the group order.
std::string with_s_plus_order(std::string sig) {
    const std::string order =
        unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum =
            static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        sig[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return sig;
}

std::string message_of(const Status& s) {
    return s.ok() ? "ok" : s.error();
}

struct Fixture {
    TrustedSigner ed{SigningKey::ed25519(), "runtime"};
    TrustedSigner p256{SigningKey::p256(), "runtime", "p256-issuer", "p256-key-1"};
    Json ed_object = ed.sign({{"body", "policy"}});
    Json p256_object = p256.sign({{"body", "policy"}});

    std::string bundle() const { return bundle_text({ed.entry(), p256.entry()}); }
    // The bundle with the Ed25519 entry changed by `edit`.
    std::string bundle_with(const std::function<void(Json&)>& edit) const {
        Json entry = ed.entry();
        edit(entry);
        return bundle_text({entry, p256.entry()});
    }
    std::string p256_bundle_with(const std::function<void(Json&)>& edit) const {
        Json entry = p256.entry();
        edit(entry);
        return bundle_text({ed.entry(), entry});
    }
};

TEST(TrustedSignature, EveryFailureTextFromMutatedObjectsAndBundles) {
    Fixture f;
    const std::string good = f.bundle();
    auto object_with = [&](const std::function<void(Json&)>& edit, const Json* base = nullptr) {
        Json o = base ? *base : f.ed_object;
        edit(o);
        return o;
    };
    const std::string sig =
        base64url_decode_strict(f.ed_object["signature"].get<std::string>()).value();
    const std::string p_sig =
        base64url_decode_strict(f.p256_object["signature"].get<std::string>()).value();

    struct Case {
        const char* name;
        std::string bundle;
        Json object;
        std::string expected;
        std::string purpose = "runtime";
    };
    const std::vector<Case> cases = {
        {"signed Ed25519 object", good, f.ed_object, "ok"},
        {"signed P-256 object", good, f.p256_object, "ok"},
        {"bundle not JSON", "{\"version\":1,", f.ed_object, "native trust bundle invalid"},
        {"bundle not an object", "[]", f.ed_object, "native trust bundle invalid"},
        {"bundle without keys", "{\"version\":1}", f.ed_object, "native trust bundle invalid"},
        {"bundle version a text", "{\"version\":\"1\",\"keys\":[]}", f.ed_object,
         "native trust bundle invalid"},
        {"key without signingKeyId", f.bundle_with([](Json& e) { e.erase("signingKeyId"); }),
         f.ed_object, "native trust bundle invalid"},
        {"key with publicJwk a text", f.bundle_with([](Json& e) { e["publicJwk"] = "x"; }),
         f.ed_object, "native trust bundle invalid"},
        {"key repeating a member",
         "{\"version\":1,\"keys\":[{\"purpose\":\"runtime\",\"purpose\":\"runtime\",\"issuer\":"
         "\"i\","
         "\"signingKeyId\":\"k\",\"issuerCapabilityDigest\":\"d\",\"signatureAlgorithm\":"
         "\"ed25519\","
         "\"publicJwk\":{}}]}",
         f.ed_object, "native trust bundle invalid"},
        {"bundle repeating version", "{\"version\":1,\"version\":1,\"keys\":[]}", f.ed_object,
         "native trust bundle invalid"},
        {"bundle version 2", "{\"version\":2,\"keys\":[]}", f.ed_object,
         "native trust bundle version invalid"},
        {"object an array", good, Json::array(), "signature field issuer missing"},
        {"empty object", good, Json::object(), "signature field issuer missing"},
        {"no signingKeyId", good, object_with([](Json& o) { o.erase("signingKeyId"); }),
         "signature field signingKeyId missing"},
        {"capability digest a number", good,
         object_with([](Json& o) { o["issuerCapabilityDigest"] = 7; }),
         "signature field issuerCapabilityDigest missing"},
        {"no algorithm", good, object_with([](Json& o) { o.erase("signatureAlgorithm"); }),
         "signature field signatureAlgorithm missing"},
        {"capital-E algorithm", good,
         object_with([](Json& o) { o["signatureAlgorithm"] = "Ed25519"; }),
         "signature key is not trusted"},
        {"capability digest in other case", good, object_with([&](Json& o) {
             o["issuerCapabilityDigest"] = "sha256:" + std::string(64, 'C');
         }),
         "signature key is not trusted"},
        {"issuer with a trailing blank", good,
         object_with([](Json& o) { o["issuer"] = "test-issuer "; }),
         "signature key is not trusted"},
        {"another purpose", good, f.ed_object, "signature key is not trusted",
         "controlled-approval"},
        {"two keys match", bundle_text({f.ed.entry(), f.ed.entry()}), f.ed_object,
         "signature key is not trusted"},
        {"no signature", good, object_with([](Json& o) { o.erase("signature"); }),
         "signature field signature missing"},
        {"signature with a trailing =", good,
         object_with([](Json& o) { o["signature"] = o["signature"].get<std::string>() + "="; }),
         "base64url value invalid"},
        {"signature in standard base64", good,
         object_with([&](Json& o) { o["signature"] = base64_encode(sig); }),
         "base64url value invalid"},
        {"no signedPayloadDigest", good,
         object_with([](Json& o) { o.erase("signedPayloadDigest"); }),
         "signature field signedPayloadDigest missing"},
        {"algorithm no branch knows",
         f.bundle_with([](Json& e) { e["signatureAlgorithm"] = "rsa-pss-sha256"; }),
         object_with([](Json& o) { o["signatureAlgorithm"] = "rsa-pss-sha256"; }),
         "signature algorithm unsupported"},
        {"Ed25519 JWK without x", f.bundle_with([](Json& e) { e["publicJwk"].erase("x"); }),
         f.ed_object, "Ed25519 JWK missing x"},
        {"Ed25519 x a number", f.bundle_with([](Json& e) { e["publicJwk"]["x"] = 1; }), f.ed_object,
         "Ed25519 JWK missing x"},
        {"Ed25519 x padded", f.bundle_with([](Json& e) {
             e["publicJwk"]["x"] = e["publicJwk"]["x"].get<std::string>() + "=";
         }),
         f.ed_object, "base64url value invalid"},
        {"Ed25519 x of 31 bytes", f.bundle_with([](Json& e) {
             e["publicJwk"]["x"] = base64url_encode(std::string(31, 'a'));
         }),
         f.ed_object, "Ed25519 key length invalid"},
        {"Ed25519 x of 32 zero bytes", f.bundle_with([](Json& e) {
             e["publicJwk"]["x"] = base64url_encode(std::string(32, '\0'));
         }),
         f.ed_object, "Ed25519 key invalid"},
        {"Ed25519 signature of 63 bytes", good,
         object_with([&](Json& o) { o["signature"] = base64url_encode(sig.substr(0, 63)); }),
         "Ed25519 signature invalid"},
        {"Ed25519 S not below the group order", good,
         object_with([&](Json& o) { o["signature"] = base64url_encode(with_s_plus_order(sig)); }),
         "Ed25519 signature verification failed"},
        {"Ed25519 other digest text", good,
         object_with([](Json& o) { o["signedPayloadDigest"] = "sha256:" + std::string(64, '0'); }),
         "Ed25519 signature verification failed"},
        {"P-256 JWK without x", f.p256_bundle_with([](Json& e) { e["publicJwk"].erase("x"); }),
         f.p256_object, "P-256 JWK missing x"},
        {"P-256 JWK without y", f.p256_bundle_with([](Json& e) { e["publicJwk"].erase("y"); }),
         f.p256_object, "P-256 JWK missing y"},
        {"P-256 y padded", f.p256_bundle_with([](Json& e) {
             e["publicJwk"]["y"] = e["publicJwk"]["y"].get<std::string>() + "=";
         }),
         f.p256_object, "base64url value invalid"},
        {"P-256 y of 33 bytes", f.p256_bundle_with([](Json& e) {
             e["publicJwk"]["y"] = base64url_encode(std::string(33, '\1'));
         }),
         f.p256_object, "P-256 key length invalid"},
        {"P-256 point off the curve", f.p256_bundle_with([](Json& e) {
             std::string y =
                 base64url_decode_strict(e["publicJwk"]["y"].get<std::string>()).value();
             y[31] = static_cast<char>(y[31] ^ 1);
             e["publicJwk"]["y"] = base64url_encode(y);
         }),
         f.p256_object, "P-256 key invalid"},
        {"P-256 signature of 10 bytes", good,
         object_with([](Json& o) { o["signature"] = base64url_encode(std::string(10, '\x30')); },
                     &f.p256_object),
         "P-256 signature invalid"},
        {"P-256 raw signature with r = 0 is not DER either", good,
         object_with(
             [&](Json& o) {
                 o["signature"] =
                     base64url_encode(std::string(32, '\0') + p_sig.substr(p_sig.size() - 32));
             },
             &f.p256_object),
         "P-256 signature invalid"},
        {"P-256 DER with a trailing byte", good,
         object_with(
             [&](Json& o) { o["signature"] = base64url_encode(p_sig + std::string(1, '\0')); },
             &f.p256_object),
         "P-256 signature invalid"},
        {"P-256 other digest text", good,
         object_with([](Json& o) { o["signedPayloadDigest"] = "sha256:" + std::string(64, '0'); },
                     &f.p256_object),
         "P-256 signature verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(verify_trusted_signature_with(c.bundle, DevelopmentKeys::Refuse,
                                                           c.purpose, c.object)),
                  c.expected);
    }
}

TEST(TrustedSignature, DerAndRawP256SignaturesOfOneKeyBothVerify) {
    TrustedSigner p256{SigningKey::p256(), "controlled-approval"};
    const std::string bundle = bundle_text({p256.entry()});
    for (bool raw : {false, true}) {
        const Json object = p256.sign({{"n", raw}}, raw);
        EXPECT_EQ(base64url_decode_strict(object["signature"].get<std::string>())->size() == 64,
                  raw);
        EXPECT_EQ(message_of(verify_trusted_signature_with(bundle, DevelopmentKeys::Refuse,
                                                           "controlled-approval", object)),
                  "ok");
    }
    // DER that is valid but not minimal must not pass as the same signature.
    Json object = p256.sign({{"n", 1}});
    std::string der = base64url_decode_strict(object["signature"].get<std::string>()).value();
    std::string padded = der;
    padded.insert(4, 1, '\0');  // a needless leading zero on r
    padded[1] = static_cast<char>(padded[1] + 1);
    padded[3] = static_cast<char>(padded[3] + 1);
    object["signature"] = base64url_encode(padded);
    EXPECT_EQ(message_of(verify_trusted_signature_with(bundle, DevelopmentKeys::Refuse,
                                                       "controlled-approval", object)),
              "P-256 signature invalid");
}

TEST(TrustedSignature, AnObjectVerifiesOnlyForThePurposeWhoseKeyMatches) {
    TrustedSigner runtime{SigningKey::ed25519(), "runtime"};
    TrustedSigner approval{SigningKey::ed25519(), "controlled-approval", "approval-issuer",
                           "approval-1"};
    const std::string bundle = bundle_text({runtime.entry(), approval.entry()});
    const Json by_runtime = runtime.sign({{"x", 1}});
    const Json by_approval = approval.sign({{"x", 1}});
    auto check = [&](std::string_view purpose, const Json& o) {
        return message_of(
            verify_trusted_signature_with(bundle, DevelopmentKeys::Refuse, purpose, o));
    };
    EXPECT_EQ(check("runtime", by_runtime), "ok");
    EXPECT_EQ(check("controlled-approval", by_runtime), "signature key is not trusted");
    EXPECT_EQ(check("controlled-approval", by_approval), "ok");
    EXPECT_EQ(check("runtime", by_approval), "signature key is not trusted");
}

TEST(TrustedSignature, DevelopmentOnlyKeysAreSelectedOnlyUnderTheTestPolicy) {
    TrustedSigner signer{SigningKey::ed25519(), "runtime"};
    const Json object = signer.sign({{"x", 1}});
    Json own = signer.entry();
    own["developmentOnly"] = true;
    for (const std::string& bundle : {bundle_text({signer.entry()}, true), bundle_text({own})}) {
        EXPECT_EQ(message_of(verify_trusted_signature_with(bundle, DevelopmentKeys::Accept,
                                                           "runtime", object)),
                  "ok");
        EXPECT_EQ(message_of(verify_trusted_signature_with(bundle, DevelopmentKeys::Refuse,
                                                           "runtime", object)),
                  "signature key is not trusted");
    }
    // A flag that is not a boolean makes the bundle unreadable rather than guessing.
    own["developmentOnly"] = "no";
    EXPECT_EQ(message_of(verify_trusted_signature_with(bundle_text({own}), DevelopmentKeys::Accept,
                                                       "runtime", object)),
              "native trust bundle invalid");
}

// RFC 8032 section 7.1. TEST 1 and TEST 2 have text messages (empty and "r"), so they go through
// the whole verifier as `signedPayloadDigest`; the others through the Ed25519 layer.
struct Rfc8032Vector {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
};
constexpr Rfc8032Vector kVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "0303dca179c138ac17ad9bef1177331a704"},
};

TEST(TrustedSignature, Rfc8032VectorsVerify) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const std::string key = unhex(v.public_key), message = unhex(v.message),
                          sig = unhex(v.signature);
        EXPECT_EQ(message_of(ed25519_verify_message(key, sig, message)), "ok");
        std::string flipped = message + "!";
        EXPECT_EQ(message_of(ed25519_verify_message(key, sig, flipped)),
                  "Ed25519 signature verification failed");
    }
    for (const auto& v : {kVectors[0], kVectors[1]}) {
        SCOPED_TRACE(v.name);
        const Json entry = {
            {"purpose", "runtime"},
            {"issuer", "rfc8032"},
            {"signingKeyId", v.name},
            {"issuerCapabilityDigest", "sha256:" + std::string(64, 'a')},
            {"signatureAlgorithm", "ed25519"},
            {"publicJwk",
             {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", base64url_encode(unhex(v.public_key))}}}};
        const Json object = {{"issuer", "rfc8032"},
                             {"signingKeyId", v.name},
                             {"issuerCapabilityDigest", "sha256:" + std::string(64, 'a')},
                             {"signatureAlgorithm", "ed25519"},
                             {"signature", base64url_encode(unhex(v.signature))},
                             {"signedPayloadDigest", unhex(v.message)}};
        EXPECT_EQ(message_of(verify_trusted_signature_with(
                      bundle_text({entry}), DevelopmentKeys::Refuse, "runtime", object)),
                  "ok");
    }
}

TEST(TrustedSignature, Ed25519KeysThatAreNoPointOrOfSmallOrderAreRefused) {
    const char* refused[] = {
        // the eight points whose order divides 8
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000080",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
        // y = 2 has no x on the curve
        "0200000000000000000000000000000000000000000000000000000000000000",
        // y = p + 1 and y = 2^255 - 1 are not below p
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        // y = 1 with the sign bit set names x = 0 as odd
        "0100000000000000000000000000000000000000000000000000000000000080",
    };
    for (const char* hex : refused) {
        SCOPED_TRACE(hex);
        EXPECT_FALSE(ed25519_public_key_is_valid(unhex(hex)));
        EXPECT_EQ(message_of(ed25519_verify_message(unhex(hex), std::string(64, '\0'), "m")),
                  "Ed25519 key invalid");
    }
    for (const auto& v : kVectors) EXPECT_TRUE(ed25519_public_key_is_valid(unhex(v.public_key)));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ed25519_public_key_is_valid(SigningKey::ed25519().public_bytes()));
}

TEST(TrustedSignature, TheBuiltInBundleTrustsNoEgressKey) {
    // The default bundle: development-only, with no key of the egress purpose.
    const std::string_view builtin = builtin_trust_bundle_text();
    auto parsed = parse_trust_bundle(builtin);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed->development_only);
    ASSERT_EQ(parsed->keys.size(), 2u);
    EXPECT_EQ(parsed->keys[0].purpose, "runtime");
    EXPECT_EQ(parsed->keys[1].purpose, "controlled-approval");
    const Json approval_object = {
        {"issuer", "development-approval"},
        {"signingKeyId", "development-approval-1"},
        {"issuerCapabilityDigest", parsed->keys[1].issuer_capability_digest},
        {"signatureAlgorithm", "ed25519"},
        {"signature", base64url_encode(std::string(64, '\1'))},
        {"signedPayloadDigest", "sha256:x"}};
    // Test builds select its placeholder approval key, which no signature can pass; other
    // builds never select it.
    EXPECT_EQ(message_of(verify_trusted_signature_with(builtin, DevelopmentKeys::Accept,
                                                       "controlled-approval", approval_object)),
              "Ed25519 key invalid");
    EXPECT_EQ(message_of(verify_trusted_signature_with(builtin, DevelopmentKeys::Refuse,
                                                       "controlled-approval", approval_object)),
              "signature key is not trusted");
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
