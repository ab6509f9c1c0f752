#pragma once
// Reading a tagged union: a variant of kind records, each naming itself with `kind_name`,
// given either as an object whose "type" member names the kind (anywhere among its members)
// or as an array whose first element is the kind name and whose other elements are the
// kind's members in declaration order. The kind is settled before any other member is looked
// at, so an unknown kind is reported before a bad member.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "repositories/wire/record.h"

namespace pelmiran::wire {

// The kind name is the record name with its first letter in lower case; checked at compile
// time so the two can never drift apart.
template <class K>
constexpr bool kind_names_agree() {
    constexpr std::string_view wire = K::kind_name;
    constexpr std::string_view code = K::record_name;
    if (wire.size() != code.size() || wire.empty()) return false;
    if (wire[0] < 'a' || wire[0] > 'z' || code[0] != wire[0] - 'a' + 'A') return false;
    return wire.substr(1) == code.substr(1);
}

template <class Variant>
struct TaggedKinds {
    struct Entry {
        std::string_view name;
        Status (*read_object)(WireValue&, Variant&);
        Status (*read_positional)(WireValue&, Variant&);
    };

    template <class K>
    static Status object_reader(WireValue& value, Variant& out) {
        K kind{};
        if (Status s = read_object(value, kind); !s.ok()) return s;
        out.template emplace<K>(std::move(kind));
        return Ok();
    }

    template <class K>
    static Status positional_reader(WireValue& value, Variant& out) {
        K kind{};
        // A kind without members that skips undeclared ones ignores whatever follows its
        // name, as its object form ignores other members.
        constexpr bool ignores_rest =
            std::tuple_size_v<decltype(K::fields())> == 0 && K::undeclared == Undeclared::Skip;
        if constexpr (!ignores_rest) {
            if (Status s = read_positional(value, 1, kind); !s.ok()) return s;
        }
        out.template emplace<K>(std::move(kind));
        return Ok();
    }

    template <std::size_t... I>
    static constexpr auto make(std::index_sequence<I...>) {
        static_assert((kind_names_agree<std::variant_alternative_t<I, Variant>>() && ...));
        return std::array<Entry, sizeof...(I)>{
            Entry{std::variant_alternative_t<I, Variant>::kind_name,
                  &object_reader<std::variant_alternative_t<I, Variant>>,
                  &positional_reader<std::variant_alternative_t<I, Variant>>}...};
    }
    static constexpr std::size_t size = std::variant_size_v<Variant>;
    static constexpr auto entries = make(std::make_index_sequence<size>{});

    template <std::size_t... I>
    static constexpr auto make_names(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{entries[I].name...};
    }
    static constexpr auto names = make_names(std::make_index_sequence<size>{});

    // The kind named by the "type" value, or the refusal.
    static Result<const Entry*> identify(const WireValue& type) {
        if (type.kind() != WireValue::Kind::String)
            return Err(invalid_type(type, "variant identifier"));
        for (const auto& e : entries)
            if (e.name == type.as_string()) return &e;
        return Err(unknown_variant(type.as_string(), names));
    }

    // `description` names the union in the refusal of a value that is neither object nor array.
    static Status read(WireValue& value, Variant& out, std::string_view description) {
        if (value.kind() == WireValue::Kind::Object) {
            const WireValue* type = value.find("type");
            if (type == nullptr) return Err(missing_field("type"));
            PELMIRAN_TRY_ASSIGN(auto kind, identify(*type));
            return kind->read_object(value, out);
        }
        if (value.is_array()) {
            if (value.array_size() == 0) return Err(missing_field("type"));
            WireValue scratch;
            PELMIRAN_TRY_ASSIGN(auto kind, identify(value.element(0, scratch)));
            return kind->read_positional(value, out);
        }
        return Err(invalid_type(value, description));
    }
};

}  // namespace pelmiran::wire
