#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace pelmiran {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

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

template <class Out>
bool decode_canonical(std::string_view text, Out& out) {
    using Byte = typename Out::value_type;
    if (text.size() % 4 != 0) return false;
    out.reserve(out.size() + text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            std::int8_t d;
            if (k >= 4 - pad) {
                d = 0;
            } else {
                d = kTable[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return false;  // also "=" out of place
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<Byte>(v >> 16 & 0xFF));
        if (pad < 2) out.push_back(static_cast<Byte>(v >> 8 & 0xFF));
        if (pad < 1) out.push_back(static_cast<Byte>(v & 0xFF));
        // Leftover bits of the last character must be zero.
        if (pad == 2 && (v & 0xFFFF) != 0) return false;
        if (pad == 1 && (v & 0xFF) != 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> base64_decode_canonical(std::string_view text) {
    std::string out;
    if (!decode_canonical(text, out)) return std::nullopt;
    return out;
}

bool base64_decode_canonical_append(std::string_view text, std::vector<std::uint8_t>& out) {
    return decode_canonical(text, out);
}

}  // namespace pelmiran
