#pragma once
// Declarative records: a record type lists its members once, as a tuple of (wire name, member
// pointer, default) in declaration order, and that list alone drives its reader, its compact
// hash text and its value form.
//
// A record type R provides
//   static constexpr std::string_view record_name;   // the name used in refusals
//   static constexpr Undeclared undeclared;          // what a member it does not declare does
//   static constexpr Overlong overlong;              // how a too-long positional form is refused
//   static constexpr auto fields();                  // the member list
// Member value types: std::string (text), bool, std::uint32_t, std::uint64_t, std::int64_t,
// double (number), ByteList (byte list), Json (any JSON value), std::optional<T>,
// std::vector<T> of any of these and nested records.
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/json.h"
#include "repositories/wire/compact_writer.h"
#include "repositories/wire/refusal.h"
#include "repositories/wire/wire_value.h"
#include "result.h"

namespace pelmiran::wire {

// The declarations of a record that refuses any member it does not declare: an extra member
// is a malformed input, never skipped.
#define PELMIRAN_STRICT_RECORD(Name)                                         \
    using Self = Name;                                                       \
    static constexpr std::string_view record_name = #Name;                   \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Refuse; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence;

template <class Owner, class T>
struct Field {
    std::string_view name;
    T Owner::*member;
    // An absent member takes the type's empty value (false, an empty list, an empty object)
    // instead of being refused.
    bool defaulted;
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
    return {name, member, false};
}
template <class Owner, class T>
constexpr Field<Owner, T> field_with_default(std::string_view name, T Owner::*member) {
    return {name, member, true};
}

enum class Undeclared { Skip, Refuse };
enum class Overlong {
    InSequence,    // "invalid length 7, expected 6 elements in sequence"
    FewerInArray,  // "invalid length 3, expected fewer elements in array"
};

template <class T>
concept Record = requires {
    T::fields();
    T::record_name;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The runtime description of a record used in refusals, built once per type.
struct Shape {
    std::string description;  // "struct TaskInput"
    std::string positional;   // "struct TaskInput with 6 elements"
    std::string overlong;     // "6 elements in sequence" / "fewer elements in array"
    std::vector<std::string_view> names;
    Undeclared undeclared = Undeclared::Skip;
    std::string_view tag;  // a member taken out before the record is read ("type"), or empty
};

Shape make_shape(std::string description, std::vector<std::string_view> names,
                 Undeclared undeclared, Overlong overlong, std::string_view tag);

template <Record R>
constexpr auto field_names() {
    return std::apply(
        [](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
        R::fields());
}

// Records describe themselves as "struct <record_name>" unless they say otherwise.
template <Record R>
std::string record_description() {
    if constexpr (requires { R::refusal_description(); }) {
        return R::refusal_description();
    } else {
        return "struct " + std::string(R::record_name);
    }
}

template <Record R>
const Shape& shape_of() {
    static const Shape shape = [] {
        constexpr auto names = field_names<R>();
        std::string_view tag;
        if constexpr (requires { R::tag; }) tag = R::tag;
        return make_shape(record_description<R>(), {names.begin(), names.end()}, R::undeclared,
                          R::overlong, tag);
    }();
    return shape;
}

// ---- reading ----

Status read_value(WireValue& v, std::string& out);
Status read_value(WireValue& v, bool& out);
Status read_value(WireValue& v, std::uint32_t& out);
Status read_value(WireValue& v, std::uint64_t& out);
Status read_value(WireValue& v, std::int64_t& out);
Status read_value(WireValue& v, double& out);
Status read_value(WireValue& v, ByteList& out);
Status read_value(WireValue& v, Json& out);

template <class T>
Status read_value(WireValue& v, std::optional<T>& out);
template <class T>
Status read_value(WireValue& v, std::vector<T>& out);
template <Record R>
Status read_value(WireValue& v, R& out);

inline void apply_default(Json& j) {
    j = Json::object();
}
template <class T>
void apply_default(T&) {}  // records are value-initialised: false, 0 and empty lists already

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
Status with_field(const Tuple& fields, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
    Status s;
    ((I == index ? (void)(s = fn(std::get<I>(fields))) : (void)0), ...);
    return s;
}

template <class Tuple, class Fn>
Status with_field(const Tuple& fields, std::size_t index, Fn&& fn) {
    return with_field(fields, index, std::forward<Fn>(fn),
                      std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Settles a member that was not given: optional members stay empty, members with a default
// take it, and any other is refused with the text the caller supplies.
template <class R, class F>
bool settle_absent(R& out, const F& f) {
    using T = std::remove_reference_t<decltype(out.*f.member)>;
    if constexpr (IsOptional<T>::value) {
        return true;
    } else {
        if (!f.defaulted) return false;
        apply_default(out.*f.member);
        return true;
    }
}

}  // namespace detail

// Object form: members in the byte order of their keys; a declared member is read by its
// type and the first failure ends reading; afterwards the members not given are settled in
// declaration order.
template <Record R>
Status read_object(WireValue& object, R& out) {
    const Shape& shape = shape_of<R>();
    constexpr auto fields = R::fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    std::bitset<n> seen;
    for (auto& member : object.as_object()) {
        const std::string& key = member.first;
        WireValue& value = member.second;  // a plain reference: lambdas may not capture bindings
        if (!shape.tag.empty() && key == shape.tag) continue;
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (shape.names[i] == key) {
                index = i;
                break;
            }
        }
        if (index == n) {
            if (shape.undeclared == Undeclared::Refuse) return Err(unknown_field(key, shape.names));
            continue;
        }
        Status s = detail::with_field(
            fields, index, [&](const auto& f) { return read_value(value, out.*f.member); });
        if (!s.ok()) return s;
        seen.set(index);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (seen.test(i)) continue;
        bool settled = true;
        (void)detail::with_field(fields, i, [&](const auto& f) -> Status {
            settled = detail::settle_absent(out, f);
            return Ok();
        });
        if (!settled) return Err(missing_field(shape.names[i]));
    }
    return Ok();
}

// Positional form: the elements from `offset` on are the members in declaration order. An
// optional member still needs its element; when the array ends early a member with a default
// takes it and the first other member is refused with its position.
template <Record R>
Status read_positional(WireValue& array, std::size_t offset, R& out) {
    const Shape& shape = shape_of<R>();
    constexpr auto fields = R::fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    const std::size_t given = array.array_size() - offset;
    WireValue scratch;
    for (std::size_t i = 0; i < n; ++i) {
        Status s = detail::with_field(fields, i, [&](const auto& f) -> Status {
            if (i < given) return read_value(array.element(offset + i, scratch), out.*f.member);
            if (f.defaulted) {
                apply_default(out.*f.member);
                return Ok();
            }
            return Err(invalid_length(i, shape.positional));
        });
        if (!s.ok()) return s;
    }
    if (given > n) return Err(invalid_length(given, shape.overlong));
    return Ok();
}

template <class T>
Status read_value(WireValue& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return Ok();
    }
    T value{};
    Status s = read_value(v, value);
    if (!s.ok()) return s;
    out = std::move(value);
    return Ok();
}

template <Record R>
Status read_value(WireValue& v, R& out) {
    if (v.kind() == WireValue::Kind::Object) return read_object(v, out);
    if (v.is_array()) return read_positional(v, 0, out);
    return Err(invalid_type(v, shape_of<R>().description));
}

template <class T>
Status read_value(WireValue& v, std::vector<T>& out) {
    if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
    const std::size_t size = v.array_size();
    out.clear();
    out.reserve(size);
    WireValue scratch;
    for (std::size_t i = 0; i < size; ++i) {
        T record{};
        Status s = read_value(v.element(i, scratch), record);
        if (!s.ok()) return s;
        out.push_back(std::move(record));
    }
    return Ok();
}

// Reads an argument that arrived as a parsed JSON value into a record, or a list of records;
// the error is the reader's message.
template <class T>
Result<T> read_json_value(const Json& value) {
    WireValue wire_value = wire_from_json(value);
    T out{};
    PELMIRAN_TRY(read_value(wire_value, out));
    return out;
}

// ---- the compact hash text ----

inline void write_value(std::string& out, const std::string& v) {
    append_text(out, v);
}
inline void write_value(std::string& out, bool v) {
    out += v ? "true" : "false";
}
inline void write_value(std::string& out, std::uint32_t v) {
    append_unsigned(out, v);
}
inline void write_value(std::string& out, std::uint64_t v) {
    append_unsigned(out, v);
}
inline void write_value(std::string& out, std::int64_t v) {
    append_integer(out, v);
}
inline void write_value(std::string& out, double v) {
    append_float_form(out, v);
}
void write_value(std::string& out, const ByteList& v);
inline void write_value(std::string& out, const Json& v) {
    append_compact_json(out, v);
}

template <class T>
void write_value(std::string& out, const std::optional<T>& v);
template <class T>
void write_value(std::string& out, const std::vector<T>& v);
template <Record R>
void write_value(std::string& out, const R& v);

// Appends ',"name":value' for every member in declaration order (no comma before the first
// when `first` is set).
template <Record R>
void write_members(std::string& out, const R& r, bool first) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first) out += ',';
                    first = false;
                    append_text(out, f.name);
                    out += ':';
                    write_value(out, r.*f.member);
                }(),
                ...);
        },
        R::fields());
}

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
    if (v) {
        write_value(out, *v);
    } else {
        out += "null";
    }
}

template <class T>
void write_value(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        write_value(out, v[i]);
    }
    out += ']';
}

template <Record R>
void write_value(std::string& out, const R& v) {
    out += '{';
    write_members(out, v, true);
    out += '}';
}

// ---- the value form ----

inline Json to_value(const std::string& v) {
    return v;
}
inline Json to_value(bool v) {
    return v;
}
inline Json to_value(std::uint32_t v) {
    return static_cast<std::uint64_t>(v);
}
inline Json to_value(std::uint64_t v) {
    return v;
}
inline Json to_value(std::int64_t v) {
    return v;
}
Json to_value(double v);
Json to_value(const ByteList& v);
inline Json to_value(const Json& v) {
    return v;
}

template <class T>
Json to_value(const std::optional<T>& v);
template <class T>
Json to_value(const std::vector<T>& v);
template <Record R>
Json to_value(const R& v);

template <Record R>
void insert_members(Json& object, const R& r) {
    std::apply(
        [&](const auto&... f) { ((object[std::string(f.name)] = to_value(r.*f.member)), ...); },
        R::fields());
}

template <class T>
Json to_value(const std::optional<T>& v) {
    return v ? to_value(*v) : Json(nullptr);
}

template <class T>
Json to_value(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& r : v) out.push_back(to_value(r));
    return out;
}

template <Record R>
Json to_value(const R& v) {
    Json out = Json::object();
    insert_members(out, v);
    return out;
}

}  // namespace pelmiran::wire
