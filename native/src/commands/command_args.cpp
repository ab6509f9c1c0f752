#include "commands/command_args.h"

#include <fmt/format.h>

#include "json/number_format.h"
#include "repositories/helpers.h"

namespace pelmiran {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reader_message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_message);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command,
        key);
}

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::string text;
            append_ecmascript_number(text, value.get<double>());
            if (text.find_first_of(".eEIN") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            return fmt::format("string {}", json_text(value));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

namespace {

Status expected(const Json& value, std::string_view what) {
    return Err(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), what));
}

bool is_integer(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned();
}

}  // namespace

Status check_arg_type(ArgType type, const Json& value) {
    switch (type) {
        case ArgType::Text:
            return value.is_string() ? Ok() : expected(value, "a string");
        case ArgType::Bool:
            return value.is_boolean() ? Ok() : expected(value, "a boolean");
        case ArgType::Count:
            if (!is_integer(value)) return expected(value, "usize");
            if (value.is_number_integer() && value.get<std::int64_t>() < 0)
                return Err(
                    fmt::format("invalid value: {}, expected usize", describe_unexpected(value)));
            return Ok();
        case ArgType::Bytes:
            if (value.is_binary()) return Ok();  // decoded and checked while parsing
            if (!value.is_array()) return expected(value, "a sequence");
            for (const auto& b : value) {
                if (!is_integer(b)) return expected(b, "u8");
                if ((b.is_number_integer() && b.get<std::int64_t>() < 0) ||
                    (b.is_number_unsigned() && b.get<std::uint64_t>() > 255) ||
                    (b.is_number_integer() && b.get<std::int64_t>() > 255))
                    return Err(
                        fmt::format("invalid value: {}, expected u8", describe_unexpected(b)));
            }
            return Ok();
        case ArgType::Any:
        case ArgType::Envelope:
            return Ok();
    }
    return Ok();
}

Result<Json> read_arg(std::string_view command, const ArgSpec& spec, Json& args,
                      bool bytes_payload) {
    if (bytes_payload) return Err(bytes_payload_text(command, spec.key));
    Json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(spec.key);
        if (it != args.end()) value = &*it;
    }
    if (value == nullptr || (spec.optional && value->is_null())) {
        if (spec.optional) return Json(nullptr);
        return Err(missing_key_text(command, spec.key));
    }
    if (auto s = check_arg_type(spec.type, *value); !s)
        return Err(invalid_args_text(command, spec.key, s.error()));
    // A path is cut at its first NUL wherever the system reads it, so "W\0/../x" would act
    // as "W" after every check of the whole text: refused before any use.
    if (is_path_argument(spec.key) && value->is_string() &&
        value->get_ref<const std::string&>().find('\0') != std::string::npos)
        return Err(std::string(kPathHoldsNul));
    if (is_identifier_argument(spec.key) && value->is_string())
        if (auto s = check_identifier(spec.key, value->get_ref<const std::string&>()); !s)
            return Err(invalid_args_text(command, spec.key, s.error()));
    return std::move(*value);
}

bool is_path_argument(std::string_view key) {
    return key == "path" || key.ends_with("Path");
}

bool is_identifier_argument(std::string_view key) {
    return key.ends_with("Id");
}

Status check_identifier(std::string_view key, std::string_view value) {
    if (repositories::is_blank(value) || value.size() > repositories::kMaxIdentifierBytes ||
        repositories::has_control_character(value))
        return Err(fmt::format("{} is invalid", key));
    return Ok();
}

}  // namespace pelmiran
