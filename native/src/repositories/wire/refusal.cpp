/*
 * Builds the refusal texts by putting fixed wording around a description of what was found and a
 * description of what was expected. The invalid-type and invalid-value texts get the first part
 * from describe_unexpected, which in turn uses the float and string helpers. The unknown-name
 * texts get the second part from expected_names. Nothing here keeps state or reports failure; the
 * functions only return strings.
 */
#include "repositories/wire/refusal.h"

#include <cmath>

#include <fmt/format.h>

#include "repositories/wire/compact_writer.h"

namespace pelmiran::wire {

std::string describe_float(double value) {
    std::string out;
    append_float_form(out, value, /*plus_in_exponent=*/false);
    return out;
}

namespace {

// Works byte by byte. Quotes and backslashes are escaped so that the closing quote stays
// unambiguous, and control characters so that the text stays on one line.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe_unexpected(const WireValue& value) {
    switch (value.kind()) {
        case WireValue::Kind::Null:
            return "null";
        case WireValue::Kind::Boolean:
            return fmt::format("boolean `{}`", value.as_bool());
        case WireValue::Kind::Integer:
            return fmt::format("integer `{}`", value.as_integer());
        // Integer and Unsigned differ only in how the number was written, so both read as
        // "integer".
        case WireValue::Kind::Unsigned:
            return fmt::format("integer `{}`", value.as_unsigned());
        case WireValue::Kind::Float:
            return fmt::format("floating point `{}`", describe_float(value.as_float()));
        case WireValue::Kind::String:
            return "string " + quoted(value.as_string());
        case WireValue::Kind::Array:
        // Packing is an internal matter: [1,2] held as Bytes must read the same as an Array.
        case WireValue::Kind::Bytes:
            return "sequence";
        case WireValue::Kind::Object:
            return "map";
    }
    // Each Kind has its case above, so only a value outside the enumeration gets here.
    return "value";
}

std::string expected_names(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0:
            return "there are no fields";
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                // The separator goes before each name but the first, which leaves no trailing
                // comma.
                if (i > 0) out += ", ";
                out += fmt::format("`{}`", names[i]);
            }
            return out;
        }
    }
}

std::string invalid_type(const WireValue& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_value(const WireValue& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
    return fmt::format("unknown field `{}`, expected {}", name, expected_names(expected));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected_names(expected));
}

}  // namespace pelmiran::wire
