// verify_trusted_signature (bundle parse, selection, decoding, key checks, verification) against
// a bare EVP_DigestVerify of the same message with the same key made ready beforehand, for
// Ed25519 and P-256. Keys are made at run time and injected as the process's bundle.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "../tests/support/signing_keys.h"
#include "crypto/base64url.h"
#include "repositories/controlled_drafting/trusted_signature.h"

namespace {

using namespace pelmiran;
using pelmiran::testing::SigningKey;
using pelmiran::testing::TrustedSigner;

// Members are initialised in declaration order, and the constructor body runs last. So both
// signers exist before they sign, and their entries are ready when the bundle is built. Moving an
// object above its signer would use a signer not yet constructed.
struct Setup {
    TrustedSigner ed{SigningKey::ed25519(), "runtime", "bench-runtime", "ed-1"};
    TrustedSigner p256{SigningKey::p256(), "runtime", "bench-runtime", "p256-1"};
    Json ed_object = ed.sign({{"resultId", "result-1"}, {"runId", "run-1"}});
    Json p256_object = p256.sign({{"resultId", "result-1"}, {"runId", "run-1"}});
    Setup() {
        // The size of a deployment bundle: the two runtime keys and an approval key.
        TrustedSigner approval{SigningKey::ed25519(), "controlled-approval", "bench-approval",
                               "approval-1"};
        // The approval key signs nothing here; it only makes the bundle as long as a real one.
        controlled_drafting::set_trust_bundle_text_for_tests(
            testing::bundle_text({ed.entry(), p256.entry(), approval.entry()}));
    }
};

// Built on the first call and then shared, so both benchmarks of a pair verify the same signed
// object with the same key.
const Setup& setup() {
    static const Setup s;
    return s;
}

// The caller owns the returned key and must free it.
EVP_PKEY* raw_key(const TrustedSigner& signer) {
    const std::string pub = signer.key.public_bytes();
    if (signer.key.kind() == SigningKey::Kind::Ed25519)
        return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(pub.data()),
                                           pub.size());
    // 0x04 marks an uncompressed point, so public_bytes() has to supply just the two coordinates
    // for P-256.
    std::string point = "\x04" + pub;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    char group[] = "prime256v1";
    // A length of 0 makes OpenSSL measure the group name itself. The parameters point into `group`
    // and `point`, so both must live until EVP_PKEY_fromdata has run.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("group", group, 0),
                           OSSL_PARAM_construct_octet_string("pub", point.data(), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

void bare(benchmark::State& state, const TrustedSigner& signer, const Json& object) {
    // Key building and signature decoding stay outside the loop, so neither is timed.
    EVP_PKEY* key = raw_key(signer);
    const std::string sig = base64url_decode_strict(object["signature"].get<std::string>()).value();
    // The signed message is the text of the digest field, not the payload it was computed from.
    const std::string message = object["signedPayloadDigest"].get<std::string>();
    // Ed25519 hashes internally and needs a null digest; P-256 is verified over SHA-256.
    const EVP_MD* md = signer.key.kind() == SigningKey::Kind::Ed25519 ? nullptr : EVP_sha256();
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key);
        int ok = EVP_DigestVerify(
            ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
            reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        // EVP_DigestVerify gives 1 only for a good signature; 0 and negative values are both
        // failures.
        if (ok != 1) state.SkipWithError("bare verification failed");
        benchmark::DoNotOptimize(ok);
    }
    EVP_PKEY_free(key);
}

void ours(benchmark::State& state, const Json& object) {
    for (auto _ : state) {
        // The whole call is timed, with nothing prepared between rounds.
        auto verified = controlled_drafting::verify_trusted_signature("runtime", object);
        if (!verified.ok()) state.SkipWithError(verified.error().c_str());
        benchmark::DoNotOptimize(verified);
    }
}

// setup() is evaluated before the timed loop starts, so making keys is never counted.
void BM_TrustedSignatureEd25519_Ours(benchmark::State& state) {
    ours(state, setup().ed_object);
}
void BM_TrustedSignatureEd25519_Baseline(benchmark::State& state) {
    bare(state, setup().ed, setup().ed_object);
}
void BM_TrustedSignatureP256_Ours(benchmark::State& state) {
    ours(state, setup().p256_object);
}
void BM_TrustedSignatureP256_Baseline(benchmark::State& state) {
    bare(state, setup().p256, setup().p256_object);
}

BENCHMARK(BM_TrustedSignatureEd25519_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrustedSignatureEd25519_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrustedSignatureP256_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrustedSignatureP256_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
