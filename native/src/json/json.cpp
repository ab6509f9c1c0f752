#include "json/json.h"

#include <fmt/format.h>

namespace pelmiran {

std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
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
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    if (json_nesting_depth(text) > max_depth) {
        return Err(fmt::format("JSON nesting is deeper than {} levels", max_depth));
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
        std::string_view what = e.what();
        if (auto close = what.find("] "); what.starts_with("[json.exception.") &&
                                          close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        return Err(std::string(what));
    }
}

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace pelmiran
