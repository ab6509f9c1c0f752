#include "repositories/controlled_drafting/signature_math.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pelmiran::controlled_drafting {

namespace {

template <class T, void (*F)(T*)>
struct Free {
    void operator()(T* p) const { F(p); }
};
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX, BN_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;

// OpenSSL leaves its reasons on a per-thread queue; nothing here reads them, and a stale entry
// must never be taken for the cause of a later, unrelated failure.
struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
};

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The field constants of edwards25519, made once. Read-only afterwards, so any number of
// threads may use them together.
struct Edwards25519 {
    Bn p{BN_new()}, d{BN_new()}, sqrt_minus_one{BN_new()}, exponent{BN_new()};
    bool ready = false;

    Edwards25519() {
        BnCtx ctx(BN_CTX_new());
        Bn t(BN_new());
        if (!ctx || !p || !d || !sqrt_minus_one || !exponent || !t) return;
        // p = 2^255 - 19; d = -121665 / 121666; sqrt(-1) = 2^((p-1)/4); (p-5)/8.
        bool ok =
            BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) && BN_set_word(t.get(), 121666) &&
            BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) != nullptr &&
            BN_set_word(t.get(), 121665) &&
            BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_sub(d.get(), p.get(), d.get()) && BN_copy(t.get(), p.get()) &&
            BN_sub_word(t.get(), 1) && BN_rshift(t.get(), t.get(), 2) &&
            BN_set_word(sqrt_minus_one.get(), 2) &&
            BN_mod_exp(sqrt_minus_one.get(), sqrt_minus_one.get(), t.get(), p.get(), ctx.get()) &&
            BN_copy(exponent.get(), p.get()) && BN_sub_word(exponent.get(), 5) &&
            BN_rshift(exponent.get(), exponent.get(), 3);
        ready = ok;
        ERR_clear_error();
    }
};

const Edwards25519& edwards25519() {
    static const Edwards25519 curve;
    return curve;
}

// The canonical encodings of the eight points whose order divides 8. Non-canonical ones
// (y >= p, or x = 0 with the sign bit set) are refused by the decoding itself.
constexpr std::array<std::array<std::uint8_t, 32>, 8> kSmallOrderPoints = {{
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
}};

// RFC 8032 section 5.1.3: y below p, x recovered from x^2 = (y^2 - 1) / (d y^2 + 1) through the
// candidate root u v^3 (u v^7)^((p-5)/8), and x = 0 refused when the sign bit asks for odd x.
bool ed25519_point_decodes(std::string_view key) {
    const Edwards25519& c = edwards25519();
    if (!c.ready) return false;
    std::array<unsigned char, 32> le{};
    std::memcpy(le.data(), key.data(), 32);
    const bool x_odd = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    BnCtx ctx(BN_CTX_new());
    Bn y(BN_lebin2bn(le.data(), 32, nullptr)), y2(BN_new()), u(BN_new()), v(BN_new()), t(BN_new()),
        x(BN_new()), v3(BN_new()), vx2(BN_new());
    if (!ctx || !y || !y2 || !u || !v || !t || !x || !v3 || !vx2) return false;
    if (BN_cmp(y.get(), c.p.get()) >= 0) return false;
    BN_CTX* k = ctx.get();
    const BIGNUM* p = c.p.get();
    if (!BN_mod_sqr(y2.get(), y.get(), p, k) || !BN_copy(u.get(), y2.get()) ||
        !BN_sub_word(u.get(), 1) || !BN_nnmod(u.get(), u.get(), p, k) ||
        !BN_mod_mul(v.get(), c.d.get(), y2.get(), p, k) || !BN_add_word(v.get(), 1) ||
        !BN_nnmod(v.get(), v.get(), p, k) || !BN_mod_sqr(v3.get(), v.get(), p, k) ||
        !BN_mod_mul(v3.get(), v3.get(), v.get(), p, k) ||  // v^3
        !BN_mod_sqr(t.get(), v3.get(), p, k) ||
        !BN_mod_mul(t.get(), t.get(), v.get(), p, k) ||           // v^7
        !BN_mod_mul(t.get(), t.get(), u.get(), p, k) ||           // u v^7
        !BN_mod_exp(t.get(), t.get(), c.exponent.get(), p, k) ||  // (u v^7)^((p-5)/8)
        !BN_mod_mul(x.get(), u.get(), v3.get(), p, k) ||
        !BN_mod_mul(x.get(), x.get(), t.get(), p, k) || !BN_mod_sqr(vx2.get(), x.get(), p, k) ||
        !BN_mod_mul(vx2.get(), vx2.get(), v.get(), p, k))
        return false;
    if (BN_cmp(vx2.get(), u.get()) != 0) {
        // v x^2 = -u: the root is x * sqrt(-1); anything else means no root exists.
        if (!BN_mod_add(t.get(), vx2.get(), u.get(), p, k) || !BN_is_zero(t.get())) return false;
        if (!BN_mod_mul(x.get(), x.get(), c.sqrt_minus_one.get(), p, k)) return false;
    }
    return !(BN_is_zero(x.get()) && x_odd);
}

Pkey p256_public_key(std::string_view x, std::string_view y) {
    std::array<unsigned char, 65> point{};
    point[0] = 0x04;
    std::memcpy(point.data() + 1, x.data(), 32);
    std::memcpy(point.data() + 33, y.data(), 32);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end()};
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    Pkey key(raw);
    // P-256 has cofactor 1: a point on the curve other than infinity is a valid public key.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return nullptr;
    return key;
}

const BIGNUM* p256_order() {
    static const Bn order = [] {
        BIGNUM* n = nullptr;
        BN_hex2bn(&n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
        return Bn(n);
    }();
    return order.get();
}

std::vector<unsigned char> der_of(const ECDSA_SIG* sig) {
    std::vector<unsigned char> out;
    int n = i2d_ECDSA_SIG(sig, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<std::size_t>(n));
    unsigned char* at = out.data();
    if (i2d_ECDSA_SIG(sig, &at) != n) out.clear();
    return out;
}

// The signature as DER for OpenSSL: 64 bytes r || s with both scalars in 1..n-1, else the
// bytes themselves when they are DER that encodes back to exactly the same bytes.
std::vector<unsigned char> p256_signature_der(std::string_view signature) {
    if (signature.size() == 64) {
        Bn r(BN_bin2bn(bytes(signature), 32, nullptr));
        Bn s(BN_bin2bn(bytes(signature) + 32, 32, nullptr));
        const BIGNUM* n = p256_order();
        if (r && s && n && !BN_is_zero(r.get()) && !BN_is_zero(s.get()) && BN_cmp(r.get(), n) < 0 &&
            BN_cmp(s.get(), n) < 0) {
            EcdsaSig sig(ECDSA_SIG_new());
            if (sig && ECDSA_SIG_set0(sig.get(), r.get(), s.get()) == 1) {
                (void)r.release();  // owned by sig now
                (void)s.release();
                auto der = der_of(sig.get());
                if (!der.empty()) return der;
            }
        }
    }
    const unsigned char* at = bytes(signature);
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(signature.size())));
    if (!sig || at != bytes(signature) + signature.size()) return {};
    auto der = der_of(sig.get());
    if (der.size() != signature.size() ||
        std::memcmp(der.data(), signature.data(), der.size()) != 0)
        return {};
    return der;
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, const unsigned char* sig, std::size_t sig_len,
                   std::string_view message) {
    MdCtx ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), sig, sig_len, bytes(message), message.size()) == 1;
}

}  // namespace

bool ed25519_public_key_is_valid(std::string_view key) {
    ClearErrors clear;
    if (key.size() != 32) return false;
    for (const auto& point : kSmallOrderPoints)
        if (std::memcmp(point.data(), key.data(), 32) == 0) return false;
    return ed25519_point_decodes(key);
}

Status ed25519_verify_message(std::string_view key, std::string_view signature,
                              std::string_view message) {
    ClearErrors clear;
    if (key.size() != 32) return Err("Ed25519 key length invalid");
    if (!ed25519_public_key_is_valid(key)) return Err("Ed25519 key invalid");
    if (signature.size() != 64) return Err("Ed25519 signature invalid");
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(key), key.size()));
    if (!pkey) return Err("Ed25519 key invalid");
    // OpenSSL refuses S at or above the group order and compares the encoding of
    // [S]B - [k]A with R byte for byte, without the cofactor.
    if (!digest_verify(pkey.get(), nullptr, bytes(signature), signature.size(), message))
        return Err("Ed25519 signature verification failed");
    return Ok();
}

Status p256_verify_message(std::string_view x, std::string_view y, std::string_view signature,
                           std::string_view message) {
    ClearErrors clear;
    if (x.size() != 32 || y.size() != 32) return Err("P-256 key length invalid");
    Pkey key = p256_public_key(x, y);
    if (!key) return Err("P-256 key invalid");
    auto der = p256_signature_der(signature);
    if (der.empty()) return Err("P-256 signature invalid");
    if (!digest_verify(key.get(), EVP_sha256(), der.data(), der.size(), message))
        return Err("P-256 signature verification failed");
    return Ok();
}

}  // namespace pelmiran::controlled_drafting
