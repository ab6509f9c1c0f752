#include "json/number_format.h"

#include <charconv>
#include <cmath>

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

void append_jcs_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    char esc[6];
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Most characters need no escape; this test keeps them off the switch below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const std::size_t n = jcs_escape(c, esc);
        if (n == 0) continue;
        out.append(text, run, i - run);
        out.append(esc, n);
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

}  // namespace pelmiran
