#pragma once
// The refusal texts of the typed readers. They are the standard texts that the front end and
// stored error reports already know, so their wording is fixed character for character.
#include <span>
#include <string>
#include <string_view>

#include "repositories/wire/wire_value.h"

namespace pelmiran::wire {

// What a refusal says was found: "null", "boolean `true`", "integer `-5`",
// "floating point `2.0`", "string \"a\\\"b\"", "sequence" or "map".
std::string describe_unexpected(const WireValue& value);

// A finite double as refusals show it: the shortest digits that read back to it, plain with
// ".0" for whole numbers when the decimal exponent lies from -5 to 15, otherwise with an
// exponent and no plus sign ("1e16", "1.5e-7").
std::string describe_float(double value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type(const WireValue& found, std::string_view expected);
std::string invalid_value(const WireValue& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

}  // namespace pelmiran::wire
