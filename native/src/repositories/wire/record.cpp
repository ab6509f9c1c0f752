#include "repositories/wire/record.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace pelmiran::wire {

Shape make_shape(std::string description, std::vector<std::string_view> names,
                 Undeclared undeclared, Overlong overlong, std::string_view tag) {
    Shape s;
    const std::size_t n = names.size();
    s.positional = fmt::format("{} with {} {}", description, n, n == 1 ? "element" : "elements");
    s.overlong = overlong == Overlong::FewerInArray
                     ? std::string("fewer elements in array")
                     : fmt::format("{} {} in sequence", n, n == 1 ? "element" : "elements");
    s.description = std::move(description);
    s.names = std::move(names);
    s.undeclared = undeclared;
    s.tag = tag;
    return s;
}

Status read_value(WireValue& v, std::string& out) {
    if (v.kind() != WireValue::Kind::String) return Err(invalid_type(v, "a string"));
    out = std::move(v.as_string());
    return Ok();
}

Status read_value(WireValue& v, bool& out) {
    if (v.kind() != WireValue::Kind::Boolean) return Err(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return Ok();
}

Status read_value(WireValue& v, std::uint32_t& out) {
    switch (v.kind()) {
        case WireValue::Kind::Unsigned:
            if (v.as_unsigned() > std::numeric_limits<std::uint32_t>::max())
                return Err(invalid_value(v, "u32"));
            out = static_cast<std::uint32_t>(v.as_unsigned());
            return Ok();
        case WireValue::Kind::Integer:
            if (v.as_integer() < 0) return Err(invalid_value(v, "u32"));
            if (v.as_integer() > std::numeric_limits<std::uint32_t>::max())
                return Err(invalid_value(v, "u32"));
            out = static_cast<std::uint32_t>(v.as_integer());
            return Ok();
        default:
            return Err(invalid_type(v, "u32"));
    }
}

Status read_value(WireValue& v, std::uint64_t& out) {
    switch (v.kind()) {
        case WireValue::Kind::Unsigned:
            out = v.as_unsigned();
            return Ok();
        case WireValue::Kind::Integer:
            if (v.as_integer() < 0) return Err(invalid_value(v, "u64"));
            out = static_cast<std::uint64_t>(v.as_integer());
            return Ok();
        default:
            return Err(invalid_type(v, "u64"));
    }
}

Status read_value(WireValue& v, std::int64_t& out) {
    switch (v.kind()) {
        case WireValue::Kind::Integer:
            out = v.as_integer();
            return Ok();
        case WireValue::Kind::Unsigned:
            if (v.as_unsigned() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Err(invalid_value(v, "i64"));
            }
            out = static_cast<std::int64_t>(v.as_unsigned());
            return Ok();
        default:
            return Err(invalid_type(v, "i64"));
    }
}

Status read_value(WireValue& v, double& out) {
    switch (v.kind()) {
        case WireValue::Kind::Integer:
            out = static_cast<double>(v.as_integer());
            return Ok();
        case WireValue::Kind::Unsigned:
            out = static_cast<double>(v.as_unsigned());
            return Ok();
        case WireValue::Kind::Float:
            out = v.as_float();
            return Ok();
        default:
            return Err(invalid_type(v, "f64"));
    }
}

Status read_value(WireValue& v, ByteList& out) {
    if (v.kind() == WireValue::Kind::Bytes) {
        out = std::move(v.as_bytes());
        return Ok();
    }
    if (v.kind() != WireValue::Kind::Array) return Err(invalid_type(v, "a sequence"));
    auto& items = v.as_array();
    out.clear();
    out.reserve(items.size());
    for (auto& e : items) {
        switch (e.kind()) {
            case WireValue::Kind::Unsigned:
                if (e.as_unsigned() > 255) return Err(invalid_value(e, "u8"));
                out.push_back(static_cast<std::uint8_t>(e.as_unsigned()));
                break;
            case WireValue::Kind::Integer:
                if (e.as_integer() < 0 || e.as_integer() > 255) return Err(invalid_value(e, "u8"));
                out.push_back(static_cast<std::uint8_t>(e.as_integer()));
                break;
            default:
                return Err(invalid_type(e, "u8"));
        }
    }
    return Ok();
}

Status read_value(WireValue& v, Json& out) {
    out = take_json(std::move(v));
    return Ok();
}

namespace {

// Decimal digits of every byte value, so a ten-million-byte list is written without a number
// conversion per element.
struct ByteDigits {
    char text[3];
    std::uint8_t length;
};
constexpr std::array<ByteDigits, 256> make_byte_digits() {
    std::array<ByteDigits, 256> t{};
    for (int b = 0; b < 256; ++b) {
        if (b >= 100) {
            t[b] = {{char('0' + b / 100), char('0' + b / 10 % 10), char('0' + b % 10)}, 3};
        } else if (b >= 10) {
            t[b] = {{char('0' + b / 10), char('0' + b % 10), 0}, 2};
        } else {
            t[b] = {{char('0' + b), 0, 0}, 1};
        }
    }
    return t;
}
constexpr auto kByteDigits = make_byte_digits();

}  // namespace

void write_value(std::string& out, const ByteList& v) {
    const std::size_t start = out.size();
    out.resize(start + 2 + v.size() * 4);  // at most three digits and a comma per byte
    char* p = out.data() + start;
    *p++ = '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) *p++ = ',';
        const ByteDigits& d = kByteDigits[v[i]];
        for (std::uint8_t k = 0; k < d.length; ++k) *p++ = d.text[k];
    }
    *p++ = ']';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

Json to_value(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

Json to_value(const ByteList& v) {
    Json out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(v.size());
    for (std::uint8_t b : v) arr.emplace_back(static_cast<std::uint64_t>(b));
    return out;
}

}  // namespace pelmiran::wire
