#include "text/utf8_check.h"

#include <cstring>

namespace pelmiran {

bool is_valid_utf8(std::string_view s) {
    Utf8Validator validator;
    return validator.feed(s) && validator.finish();
}

bool Utf8Validator::feed(std::string_view bytes) {
    if (failed_) return false;
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Between sequences, ASCII goes a word at a time: most text is mostly ASCII.
        if (pending_ == 0) {
            std::uint64_t w = 0;
            while (i + sizeof w <= n) {
                std::memcpy(&w, p + i, sizeof w);
                if ((w & 0x8080808080808080u) != 0) break;
                i += sizeof w;
            }
            if (i >= n) break;
        }
        const auto c = static_cast<std::uint8_t>(p[i]);
        if (pending_ > 0) {
            if (c < lo_ || c > hi_) return !(failed_ = true);
            lo_ = 0x80;
            hi_ = 0xBF;
            --pending_;
            continue;
        }
        if (c < 0x80) continue;
        pending_ = utf8_lead(c, lo_, hi_);
        if (pending_ == 0) return !(failed_ = true);
    }
    return true;
}

std::size_t utf8_scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace pelmiran
