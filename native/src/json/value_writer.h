#pragma once
// The one walk over a JSON value shared by the exact writers. Writers differ only in how they
// write floating values and objects; everything else (integers exact, strings with the
// canonical escapes, arrays in order) is the same for all of them.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/number_format.h"

namespace pelmiran {

inline void append_decimal(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void append_decimal(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A JSON string appended exactly as json_text writes it inside a value, for answers written
// straight into their text: valid UTF-8 through the fast writer, anything else through
// json_text itself (its invalid bytes replaced the same way).
void append_json_text_string(std::string& out, std::string_view text);

// Policy provides
//   static void append_float(std::string&, double);
//   static void append_object(std::string&, const Json::object_t&);
// and append_object writes member values with append_json_value<Policy>.
template <class Policy>
void append_json_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_unsigned:
            append_decimal(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_integer:
            append_decimal(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_float:
            Policy::append_float(out, value.get<double>());
            return;
        case Json::value_t::string:
            append_jcs_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::binary: {
            // Never produced by a reader; written as the array of its bytes.
            out += '[';
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                append_decimal(out, static_cast<std::uint64_t>(b));
            }
            out += ']';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_json_value<Policy>(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::object:
            Policy::append_object(out, value.get_ref<const Json::object_t&>());
            return;
    }
}

// A policy that writes each object's members in the map's own order, which for Json is the
// ascending raw byte order of the keys, with the given float form.
template <void (*AppendFloat)(std::string&, double)>
struct KeyByteOrderPolicy {
    static void append_float(std::string& out, double value) { AppendFloat(out, value); }

    static void append_object(std::string& out, const Json::object_t& object) {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : object) {
            if (!first) out += ',';
            first = false;
            append_jcs_string(out, k);
            out += ':';
            append_json_value<KeyByteOrderPolicy>(out, v);
        }
        out += '}';
    }
};

}  // namespace pelmiran
