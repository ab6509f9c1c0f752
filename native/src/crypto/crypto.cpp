#include "crypto/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace pelmiran {

Sha256Digest sha256(std::string_view bytes) {
    // One context per thread, reused: a fresh one for every short text costs more than
    // hashing it.
    thread_local Sha256Stream s;
    s.update(bytes);
    return s.finish();
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(sha256(bytes));
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kHex[data[i] >> 4];
        out[2 * i + 1] = kHex[data[i] & 0xF];
    }
    return out;
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(out.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(std::string("operating-system random source failed: ") +
                       std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

namespace {

// The algorithm fetched from the provider once for the process. Handing EVP_sha256() to every
// initialisation makes the library look the implementation up again each time, which costs as
// much as hashing a few hundred bytes; short texts hashed by the hundred thousand (the run
// log's events) pay it on every one.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_algorithm(), nullptr);
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256Stream::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_algorithm(), nullptr);
    return d;
}

}  // namespace pelmiran
