#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmiran {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Unicode scalar values in valid UTF-8 text.
std::size_t utf8_scalar_count(std::string_view text);

// For a byte at or above 0x80: how many continuation bytes it leads (1 to 3), with the bounds
// of the first of them in lo and hi (narrower after some lead bytes, so that no overlong form,
// surrogate or value above U+10FFFF passes); 0 when it cannot lead a sequence.
inline unsigned utf8_lead(std::uint8_t c, std::uint8_t& lo, std::uint8_t& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) return 1;
    if (c >= 0xE0 && c <= 0xEF) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        return 2;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        return 3;
    }
    return 0;
}

// The same rule over text that arrives in pieces: a sequence may be split between two pieces,
// so the state of an unfinished sequence carries over. Once a piece fails, the validator stays
// failed.
class Utf8Validator {
  public:
    // False as soon as the bytes so far cannot begin valid UTF-8.
    bool feed(std::string_view bytes);
    // True when everything fed is valid and no sequence was left unfinished.
    bool finish() const { return !failed_ && pending_ == 0; }

  private:
    bool failed_ = false;
    unsigned pending_ = 0;  // continuation bytes still expected
    // Bounds of the next continuation byte (narrower right after some lead bytes).
    std::uint8_t lo_ = 0x80;
    std::uint8_t hi_ = 0xBF;
};

}  // namespace pelmiran
