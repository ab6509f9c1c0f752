#include "repositories/wire/compact_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/number_format.h"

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
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_compact_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_unsigned(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_float_form(out, value.get<double>());
            return;
        case Json::value_t::string:
            append_text(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::binary: {
            // Never produced by a reader; written as the array of its bytes.
            out += '[';
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                append_unsigned(out, b);
            }
            out += ']';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : value) {
                if (!first) out += ',';
                first = false;
                append_compact_json(out, e);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            // The object's map keeps its members in the byte order of their keys.
            out += '{';
            bool first = true;
            for (const auto& [k, v] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_text(out, k);
                out += ':';
                append_compact_json(out, v);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace pelmiran::wire
