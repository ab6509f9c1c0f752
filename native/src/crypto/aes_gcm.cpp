/*
 * Seals and opens text with AES-256-GCM through OpenSSL's EVP interface. Both directions take a
 * fresh context from one helper, which refuses a key or nonce of the wrong size. Opening decrypts
 * first and checks the tag last, so plaintext is handed out only after that check has passed.
 */
#include "crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <memory>

namespace pelmiran {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

CipherCtx make_ctx(bool encrypt, std::string_view key, std::string_view nonce) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || nonce.size() != kGcmNonceBytes)
        return CipherCtx(nullptr, &EVP_CIPHER_CTX_free);
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because the nonce is read at the length already set.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1)
        return CipherCtx(nullptr, &EVP_CIPHER_CTX_free);
    return ctx;
}

}  // namespace

std::optional<std::string> aes256gcm_seal(std::string_view key32, std::string_view nonce12,
                                          std::string_view plaintext) {
    CipherCtx ctx = make_ctx(true, key32, nonce12);
    if (!ctx) return std::nullopt;
    std::string out(plaintext.size() + kGcmTagBytes, '\0');
    int len = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), o, &len, u(plaintext),
                                                static_cast<int>(plaintext.size())) != 1)
        return std::nullopt;
    int fin = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, o + plaintext.size()) !=
        1)
        return std::nullopt;
    return out;
}

GcmOpened aes256gcm_open(std::string_view key32, std::string_view nonce12,
                         std::string_view sealed) {
    CipherCtx ctx = make_ctx(false, key32, nonce12);
    if (!ctx) return {std::nullopt, GcmOpenFailure::Setup};
    if (sealed.size() < kGcmTagBytes) return {std::nullopt, GcmOpenFailure::Authentication};
    // For 20 sealed bytes n is 4, the ciphertext, and the tag follows it; exactly 16 bytes stand
    // for an empty plaintext.
    const std::size_t n = sealed.size() - kGcmTagBytes;
    std::string out(n, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (n > 0 && EVP_DecryptUpdate(ctx.get(), o, &len, u(sealed), static_cast<int>(n)) != 1) {
        wipe_secret(out);
        return {std::nullopt, GcmOpenFailure::Authentication};
    }
    std::string tag(sealed.substr(n));
    int fin = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1) {
        // By now out holds decrypted bytes that failed authentication, so they are wiped, not
        // returned.
        wipe_secret(out);
        return {std::nullopt, GcmOpenFailure::Authentication};
    }
    // The failure value means nothing beside a plaintext; callers test the plaintext first.
    return {std::move(out), GcmOpenFailure::Authentication};
}

}  // namespace pelmiran
