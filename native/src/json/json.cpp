/*
 * Turns outside JSON text into values and values back into compact text. Both parsers run the same
 * gate in the same order: refuse NUL bytes, measure nesting with a flat scan, and only then let
 * the library build a value. Library exceptions are caught there and come back as errors without
 * their tag. The parser that watches for repeats builds the same value while a callback follows
 * the library's events and keeps its own stack and path beside them.
 */
#include "json/json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "json/number_format.h"
#include "json/value_writer.h"
#include "text/utf8_check.h"

namespace pelmiran {

// One pass with a counter and no recursion, so the scan itself uses constant stack however deep
// the text is. Brackets of both kinds share the counter: [{"a":"]"}] gives 2, since the bracket
// inside the string is not counted.
std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so \" does not end the string. A backslash at
                // the very end just moves i past the size and ends the loop.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                // A stray closing bracket leaves the count at zero; an unsigned count would
                // otherwise wrap to a huge depth.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

Status refuse_nul_byte(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return Err(std::string(kJsonNulRefusal));
    return Ok();
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    PELMIRAN_TRY(refuse_nul_byte(text));
    // A depth equal to max_depth is accepted: with a limit of 2, [[]] passes and [[[]]] is
    // refused.
    if (json_nesting_depth(text) > max_depth) {
        return Err(fmt::format("JSON nesting is deeper than {} levels", max_depth));
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return Err(json_library_message(e.what()));
    }
}

Result<JsonWithRepeats> parse_json_watching_repeats(std::string_view text,
                                                    const WatchedMember& watched,
                                                    std::size_t max_depth) {
    PELMIRAN_TRY(refuse_nul_byte(text));
    if (json_nesting_depth(text) > max_depth)
        return Err(fmt::format("JSON nesting is deeper than {} levels", max_depth));
    // One per open container. The root adds no step to the path, so while anything is open the
    // path is one shorter than the stack.
    struct Frame {
        bool object;
        std::size_t next_index = 0;  // the position of an array's next element
        std::string pending_key;     // an object's member being read
        std::set<std::string> seen;  // an object's watched members met so far
    };
    std::vector<Frame> stack;
    std::vector<JsonPathStep> path;  // the steps to the innermost open container
    JsonWithRepeats answer;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
        using E = Json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                if (!stack.empty()) {
                    Frame& parent = stack.back();
                    // A container takes its step from its parent: the key read just before it, or
                    // the array position, which is advanced here because containers raise no value
                    // event.
                    if (parent.object)
                        path.emplace_back(parent.pending_key);
                    else
                        path.emplace_back(parent.next_index++);
                }
                stack.push_back({event == E::object_start, 0, {}, {}});
                break;
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                // Closing the root leaves the stack empty, and there is no step to remove for it.
                if (!stack.empty()) path.pop_back();
                break;
            case E::key: {
                Frame& f = stack.back();
                f.pending_key = parsed.get<std::string>();
                // Once a repeat is recorded, later ones are ignored and the watcher is no longer
                // asked. Only watched names enter the set: with both names watched,
                // {"a":1,"b":2,"b":3,"a":4} answers "b".
                if (!answer.repeated && watched(path, f.pending_key) &&
                    !f.seen.insert(f.pending_key).second)
                    answer.repeated = f.pending_key;
                break;
            }
            case E::value:
                // Scalars advance the position here: in [5,{"k":1}] the 5 moves it to 1, so the
                // object's step is 1.
                if (!stack.empty() && !stack.back().object) ++stack.back().next_index;
                break;
        }
        // Returning true keeps every value; false would make the library discard it from the
        // result.
        return true;
    };
    try {
        answer.value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& e) {
        return Err(json_library_message(e.what()));
    }
    return answer;
}

std::string json_library_message(std::string_view what) {
    // Both conditions must hold, so a text without the tag passes unchanged. The first "] " ends
    // the tag, and brackets later in the description stay.
    if (auto close = what.find("] ");
        what.starts_with("[json.exception.") && close != std::string_view::npos)
        what.remove_prefix(close + 2);
    return std::string(what);
}

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_json_text_string(std::string& out, std::string_view text) {
    // The library's writer escapes what append_jcs_string escapes (the two short forms
    // and \u00xx below 0x20, nothing at or above it) when the text is valid UTF-8.
    if (is_valid_utf8(text)) {
        append_jcs_string(out, text);
    } else {
        out += json_text(Json(std::string(text)));
    }
}

OrderedJson ordered_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            OrderedJson out = OrderedJson::object();
            // The source map iterates in key order and the ordered object keeps insertion order,
            // which together give the sorted members. Recursion goes as deep as the value is
            // nested.
            for (const auto& [k, v] : value.get_ref<const Json::object_t&>())
                out[k] = ordered_json(v);
            return out;
        }
        case Json::value_t::array: {
            OrderedJson out = OrderedJson::array();
            for (const auto& e : value) out.push_back(ordered_json(e));
            return out;
        }
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            // Kept apart from the signed case so that integers above the signed 64-bit maximum,
            // such as 18446744073709551615, stay exact.
            return value.get<std::uint64_t>();
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::binary:
            return OrderedJson::binary(value.get_binary());
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    // Reached for null and for a discarded value, which both become null.
    return nullptr;
}

}  // namespace pelmiran
