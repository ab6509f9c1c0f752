#pragma once
// JSON values and the parsing of outside input.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// One step from the root of a document to a value inside it: a member name, or an array
// position.
using JsonPathStep = std::variant<std::string, std::size_t>;

// Whether a repeated member `name` of the object at `path` (the steps from the root; empty for
// the root object) must be refused.
using WatchedMember =
    std::function<bool(std::span<const JsonPathStep> path, std::string_view name)>;

struct JsonWithRepeats {
    Json value;
    // The first watched member, in the text's order, that appeared twice in its object.
    std::optional<std::string> repeated;
};

// parse_json, for the readers that must not let the last of repeated names win silently (a
// file or answer whose meaning would then depend on which copy a reader kept): it also
// answers the first watched member that an object repeats, for the caller to refuse in its
// own words. Failures are parse_json's.
Result<JsonWithRepeats> parse_json_watching_repeats(std::string_view text,
                                                    const WatchedMember& watched,
                                                    std::size_t max_depth = kMaxJsonDepth);

// The library's description of a failure without its "[json.exception.parse_error.101] "
// tag, which names the library rather than the input.
std::string json_library_message(std::string_view what);

// Compact text of a value for answers to the page. Never throws: text that is not valid UTF-8
// is written with U+FFFD in place of the bad bytes.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// The same value as an ordered one, every object's members in the byte order of their keys,
// for answers that put a generic value inside a record whose members keep their written order.
OrderedJson ordered_json(const Json& value);

}  // namespace pelmiran
