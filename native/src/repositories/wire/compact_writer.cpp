#include "repositories/wire/compact_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/number_format.h"
#include "json/value_writer.h"

namespace pelmiran::wire {

void append_float_form(std::string& out, double value, bool plus_in_exponent) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    const DecimalDigits d = shortest_decimal(value);
    const std::string& digits = d.digits;
    const int k = static_cast<int>(digits.size());
    const int e = d.exponent - 1;  // value = d1.d2...dk x 10^e
    if (d.negative) out += '-';
    if (e >= -5 && e <= 15) {
        if (e < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        } else if (k > e + 1) {
            out.append(digits, 0, static_cast<std::size_t>(e + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(e + 1));
        } else {
            out += digits;
            out.append(static_cast<std::size_t>(e + 1 - k), '0');
            out += ".0";
        }
        return;
    }
    out += digits[0];
    if (k > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    if (e < 0) {
        out += '-';
    } else if (plus_in_exponent) {
        out += '+';
    }
    append_unsigned(out, static_cast<std::uint64_t>(std::abs(e)));
}

void append_text(std::string& out, std::string_view text) {
    // The escapes of this text are exactly those of the canonical form.
    append_jcs_string(out, text);
}

void append_integer(std::string& out, std::int64_t value) {
    append_decimal(out, value);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    append_decimal(out, value);
}

namespace {

void append_hash_float(std::string& out, double value) {
    append_float_form(out, value);
}

using CompactPolicy = KeyByteOrderPolicy<append_hash_float>;

}  // namespace

void append_compact_json(std::string& out, const Json& value) {
    append_json_value<CompactPolicy>(out, value);
}

}  // namespace pelmiran::wire
