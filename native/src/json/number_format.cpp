#include "json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "text/utf8_check.h"

namespace pelmiran {

namespace {

// Shortest round-trip digits (no trailing zeros) into buf; answers the digit count and the
// exponent n such that |value| = 0.d1...dk x 10^n.
int shortest_digits(double value, char (&buf)[32], int& exponent) {
    char sci[64];
    // Scientific form gives "d.ddde±x" with the shortest digits that round-trip.
    auto res =
        std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
    const char* end = res.ptr;
    const char* e = sci;
    while (e < end && *e != 'e') ++e;
    int k = 0;
    for (const char* p = sci; p < e; ++p) {
        if (*p != '.') buf[k++] = *p;
    }
    while (k > 1 && buf[k - 1] == '0') --k;
    int exp10 = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp10);
    exponent = exp10 + 1;
    return k;
}

}  // namespace

DecimalDigits shortest_decimal(double value) {
    DecimalDigits d;
    d.negative = std::signbit(value);
    char buf[32];
    const int k = shortest_digits(value, buf, d.exponent);
    d.digits.assign(buf, static_cast<std::size_t>(k));
    return d;
}

void append_ecmascript_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    char digits[32];
    int n = 0;
    const int k = shortest_digits(value, digits, n);
    if (value < 0) out += '-';
    if (k <= n && n <= 21) {
        out.append(digits, static_cast<std::size_t>(k));
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits + n, static_cast<std::size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, static_cast<std::size_t>(k));
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(k - 1));
        }
        out += 'e';
        const int e = n - 1;
        out += e < 0 ? '-' : '+';
        char ebuf[8];
        auto r = std::to_chars(ebuf, ebuf + sizeof ebuf, e < 0 ? -e : e);
        out.append(ebuf, r.ptr);
    }
}

std::size_t jcs_escape(unsigned char c, char (&buf)[6]) {
    static constexpr char kHex[] = "0123456789abcdef";
    char short_form = 0;
    switch (c) {
        case 0x22:
            short_form = '"';
            break;
        case 0x5C:
            short_form = '\\';
            break;
        case 0x08:
            short_form = 'b';
            break;
        case 0x09:
            short_form = 't';
            break;
        case 0x0A:
            short_form = 'n';
            break;
        case 0x0C:
            short_form = 'f';
            break;
        case 0x0D:
            short_form = 'r';
            break;
        default:
            if (c >= 0x20) return 0;
            break;
    }
    buf[0] = '\\';
    if (short_form != 0) {
        buf[1] = short_form;
        return 2;
    }
    buf[1] = 'u';
    buf[2] = '0';
    buf[3] = '0';
    buf[4] = kHex[c >> 4];
    buf[5] = kHex[c & 0xF];
    return 6;
}

namespace {

// Whether any of eight bytes is below 0x20, a quotation mark or a backslash: the bytes a JSON
// string escapes. Exact for the word as a whole (a flagged word is then read byte by byte).
bool word_needs_escape(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// The length of the strict UTF-8 sequence that starts with a byte at or above 0x80, or 0 when
// the bytes there are not one.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    const std::size_t length = utf8_lead(p[0], lo, hi) + 1;
    if (length == 1 || available < length || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return length;
}

// The first position at or after i where a word of eight bytes holds a byte to escape (or, for
// UTF-8 text, a byte at or above 0x80), or where fewer than eight bytes are left: most text
// needs no escape at all and is skipped a word at a time.
template <bool kStopAtNonAscii>
std::size_t skip_plain_words(const unsigned char* p, std::size_t i, std::size_t n) {
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::uint64_t w = 0;
    while (i + sizeof w <= n) {
        std::memcpy(&w, p + i, sizeof w);
        if ((kStopAtNonAscii && (w & kHigh) != 0) || word_needs_escape(w)) break;
        i += sizeof w;
    }
    return i;
}

// A JSON string of `text`; with kCheckUtf8, false (with `out` partly written) as soon as the
// bytes are not strict UTF-8.
template <bool kCheckUtf8>
bool append_jcs(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    char esc[6];
    while (i < n) {
        i = skip_plain_words<kCheckUtf8>(p, i, n);
        if (i >= n) break;
        if constexpr (kCheckUtf8) {
            if (p[i] >= 0x80) {
                const std::size_t length = utf8_sequence_length(p + i, n - i);
                if (length == 0) return false;
                i += length;
                continue;
            }
        }
        const std::size_t k = jcs_escape(p[i], esc);
        if (k != 0) {
            out.append(text.data() + run, i - run);
            out.append(esc, k);
            run = i + 1;
        }
        ++i;
    }
    out.append(text.data() + run, n - run);
    out += '"';
    return true;
}

}  // namespace

bool append_jcs_utf8_string(std::string& out, std::string_view text) {
    return append_jcs<true>(out, text);
}

void append_jcs_string(std::string& out, std::string_view text) {
    append_jcs<false>(out, text);
}

}  // namespace pelmiran
