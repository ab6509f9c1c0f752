#include "crypto/base64url.h"

#include <cstdint>

#include <sodium.h>

namespace pelmiran {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = acc << 8 | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[acc >> bits & 63];
        }
    }
    if (bits > 0) out += kAlphabet[acc << (6 - bits) & 63];
    return out;
}

std::optional<std::string> base64url_decode_strict(std::string_view text) {
    // libsodium's URL-safe variant without padding, with no characters to ignore and the whole
    // text required, refuses every other text: "=", "+" or "/", whitespace, a lone last
    // character and leftover bits that are not zero.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &written, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(written);
    return out;
}

}  // namespace pelmiran
