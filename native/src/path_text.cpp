/*
 * Turns arbitrary bytes into valid UTF-8 in one left-to-right pass: well-formed sequences are
 * copied unchanged, and broken ones are replaced.
 */
#include "path_text.h"

namespace pelmiran {

std::string lossy_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        // These bounds apply to the second byte only. E0 and F0 raise the lower one to exclude
        // overlong forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to stop
        // at U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // A maximal valid prefix of a broken sequence becomes one replacement character, as
        // the usual lossy decoders do.
        std::size_t j = 1;
        // A byte that cannot start a sequence leaves len at 0 and j at 1, so the loop still
        // advances. For E2 82 41, j stops at 2: one replacement, then 41 is read afresh as "A".
        if (len != 0) {
            for (; j < len && i + j < s.size(); ++j) {
                const auto b = static_cast<unsigned char>(s[i + j]);
                const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
                if (b < l || b > h) break;
            }
        }
        if (len != 0 && j == len) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            i += j;
        }
    }
    return out;
}

}  // namespace pelmiran
