/*
 * Turns random bytes into a printable key and checks presented keys against it. make_invoke_key
 * hands a failure of the random source on as its own error, so no key is made without random
 * bytes.
 */
#include "invoke_key.h"

#include "crypto/crypto.h"

namespace pelmiran {

namespace {
constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Remainders yield the last character first, so the group fills from its end: a value of
        // 86 gives "00011".
        for (int j = 4; j >= 0; --j) {
            group[j] = kZ85Alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

Result<std::string> make_invoke_key() {
    auto bytes = random_bytes(kInvokeKeyBytes);
    if (!bytes.ok()) return Err(bytes.error());
    return z85_encode(bytes.value());
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
    // An empty expected key matches nothing, not even an empty given one.
    if (expected.size() != given.size() || expected.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

}  // namespace pelmiran
