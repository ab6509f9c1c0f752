#pragma once
// JSON values and the parsing of outside input.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace pelmiran {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted from outside input. Deeper documents are
// refused before any value is built, so no input can exhaust the stack while it is parsed,
// compared, written or destroyed.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Nesting depth of a JSON text (arrays and objects), counted without parsing values; strings
// are skipped with their escapes. Malformed text is left for the parser to refuse.
std::size_t json_nesting_depth(std::string_view text);

// The reader takes a raw NUL byte for the end of its input and silently drops what follows,
// so every reader of outside input refuses a text holding one before parsing (inside a JSON
// string a NUL must be escaped anyway).
inline constexpr std::string_view kJsonNulRefusal = "JSON text holds a NUL byte";
Status refuse_nul_byte(std::string_view text);

// Parses outside input. Refuses texts nested deeper than max_depth with
// "JSON nesting is deeper than <n> levels"; other failures carry the parser's own description.
// The last of duplicate member names wins.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact text of a value for answers to the page. Never throws: text that is not valid UTF-8
// is written with U+FFFD in place of the bad bytes.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// The same value as an ordered one, every object's members in the byte order of their keys,
// for answers that put a generic value inside a record whose members keep their written order.
OrderedJson ordered_json(const Json& value);

}  // namespace pelmiran
