#include "crypto/base64.h"

#include <array>
#include <cstdint>

#include <sodium.h>

namespace pelmiran {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

namespace {

// libsodium's decoder, without characters to ignore and with the whole text required, refuses
// everything the canonical form excludes: a character outside the alphabet, padding missing,
// misplaced or excessive, and leftover bits that are not zero. The bytes go onto the end of
// `out`; on a refusal `out` keeps its earlier size.
template <class Out>
bool decode_with_sodium(std::string_view text, int variant, Out& out) {
    const std::size_t before = out.size();
    out.resize(before + text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data() + before),
                                     out.size() - before, text.data(), text.size(), nullptr,
                                     &written, nullptr, variant);
    out.resize(rc == 0 ? before + written : before);
    return rc == 0;
}

}  // namespace

std::optional<std::string> base64_decode_canonical(std::string_view text) {
    std::string out;
    if (!decode_with_sodium(text, sodium_base64_VARIANT_ORIGINAL, out)) return std::nullopt;
    return out;
}

bool base64_decode_canonical_append(std::string_view text, std::vector<std::uint8_t>& out) {
    return decode_with_sodium(text, sodium_base64_VARIANT_ORIGINAL, out);
}

}  // namespace pelmiran
