#include "json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pelmiran {

DecimalDigits shortest_decimal(double value) {
    DecimalDigits d;
    d.negative = std::signbit(value);
    char buf[64];
    // Scientific form gives "d.ddde±x" with the shortest digits that round-trip.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = s.find('e');
    std::string_view mantissa = s.substr(0, e);
    int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    for (char c : mantissa) {
        if (c != '.') d.digits.push_back(c);
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.exponent = exp10 + 1;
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
    const DecimalDigits d = shortest_decimal(value);
    const int k = static_cast<int>(d.digits.size());
    const int n = d.exponent;
    if (d.negative) out += '-';
    if (k <= n && n <= 21) {
        out += d.digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(d.digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d.digits;
    } else {
        out += d.digits[0];
        if (k > 1) {
            out += '.';
            out.append(d.digits, 1);
        }
        out += 'e';
        const int e = n - 1;
        out += e < 0 ? '-' : '+';
        out += std::to_string(std::abs(e));
    }
}

void append_jcs_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        switch (c) {
            case 0x22: esc = "\\\""; break;
            case 0x5C: esc = "\\\\"; break;
            case 0x08: esc = "\\b"; break;
            case 0x09: esc = "\\t"; break;
            case 0x0A: esc = "\\n"; break;
            case 0x0C: esc = "\\f"; break;
            case 0x0D: esc = "\\r"; break;
            default: break;
        }
        if (esc == nullptr && c >= 0x20) continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (esc != nullptr) {
            out += esc;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

}  // namespace pelmiran
