#pragma once
// The exact text forms that stored digests depend on. No library writer produces them.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmiran {

// ECMAScript Number::toString of a double (the form JSON canonicalization prescribes):
// shortest round-trip digits, 1e21 and above / below 1e-6 in exponent form, zero as "0",
// non-finite values as "null".
void append_ecmascript_number(std::string& out, double value);

// A JSON string: quotation marks, \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx
// (lower-case hex); every other byte copied unchanged.
void append_jcs_string(std::string& out, std::string_view text);

// The same string of text that must be strict UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), checked in the same pass that writes it: false, with `out` partly
// written, when the text is not.
bool append_jcs_utf8_string(std::string& out, std::string_view text);

// The escape sequence of byte c in such a string, written into buf; answers its length, or 0
// when the byte is copied unchanged.
std::size_t jcs_escape(unsigned char c, char (&buf)[6]);

// Shortest round-trip digits of a finite, non-zero |value| and the exponent n such that
// value = 0.d1d2...dk x 10^n.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
    bool negative = false;
};
DecimalDigits shortest_decimal(double value);

}  // namespace pelmiran
