#pragma once
// What a serving function sees of the command framework: the context it is called with, the
// answer it gives, and the framework's own refusal texts. It sits below commands/, so the work
// of any layer up to the application services can serve its commands beside itself; the table
// of commands (commands/command_table.h) and the argument reader (commands/command_args.h)
// build on it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app_services.h"
#include "json/json.h"
#include "native_state.h"
#include "repositories/wire/record.h"
#include "repositories/wire/wire_value.h"
#include "result.h"

namespace pelmiran {

struct CommandAnswer {
    bool ok = true;
    Json value;  // the success value, or the failure value exactly as the page receives it
    // A success record whose members must reach the page in their written order; when set it
    // is the answer and `value` is unused.
    std::optional<OrderedJson> record;
    // A success value already written as compact JSON text (a large query answer, written
    // row by row); when set it is the answer, spliced in unchanged.
    std::optional<std::string> text;

    static CommandAnswer success(Json v) {
        return {true, std::move(v), std::nullopt, std::nullopt};
    }
    static CommandAnswer success_record(OrderedJson v) {
        return {true, Json(), std::move(v), std::nullopt};
    }
    static CommandAnswer success_text(std::string v) {
        return {true, Json(), std::nullopt, std::move(v)};
    }
    static CommandAnswer failure(Json v) {
        return {false, std::move(v), std::nullopt, std::nullopt};
    }
};

// The answer as the page receives it: {"ok": value} or {"error": value}.
std::string answer_envelope_text(const CommandAnswer& answer);

struct CommandRow;
class UploadFile;

// Byte arguments that arrived as a file beside their destination rather than in memory, by
// argument name.
using UploadFiles = std::vector<std::pair<std::string, std::shared_ptr<UploadFile>>>;

// What a serving function receives: its arguments (read and type-checked, in the row's
// order; absent optional members are null), the calling window and the marked states.
struct CommandContext {
    const CommandRow& row;
    std::vector<Json> args;
    std::string window_label;
    NativeApplication* application = nullptr;
    NativeState* state = nullptr;
    AppServices& app;
    // The argument of type Envelope, when the row has one (its slot in `args` is null).
    wire::WireValue envelope;
    // Byte arguments that came as files (their slots in `args` hold empty binary values).
    UploadFiles upload_files;

    const Json& arg(std::string_view key) const;
    // The file a byte argument came in, or null when it came in memory.
    std::shared_ptr<UploadFile> upload_file(std::string_view key) const {
        for (const auto& [name, file] : upload_files)
            if (name == key) return file;
        return nullptr;
    }
    // The argument of a Text column; the framework has checked its type before the call.
    const std::string& text_arg(std::string_view key) const {
        return arg(key).get_ref<const std::string&>();
    }
};

// The framework's failure texts. They reach the page unchanged as plain strings.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reader_message);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string command_not_found_text(std::string_view command);

// Path arguments are named "path" or end in "Path" (workspacePath, backupPath, recoveryPath,
// destinationPath, ...). A text argument of that kind holding a NUL byte is refused with
// kPathHoldsNul (fs_util/posix_file.h) before the command sees it.
bool is_path_argument(std::string_view key);

// Identifier arguments end in "Id" (matterId, desktopRequestId, documentVersionId, ...); lists
// of them end in "Ids". Their text follows the repository's identifier rule (not blank, at most
// 200 bytes, no control character), so no id of any size is stored or echoed back.
bool is_identifier_argument(std::string_view key);
// The rule on one text; the error is "<key> is invalid", which never repeats the text.
Status check_identifier(std::string_view key, std::string_view value);

namespace detail {

template <class T>
Status check_identifier_value(std::string_view key, const T& value);

template <class T>
Status check_identifier_value(std::string_view key, const std::optional<T>& value) {
    return value ? check_identifier_value(key, *value) : Ok();
}

template <class T>
Status check_identifier_value(std::string_view key, const std::vector<T>& values) {
    for (const T& value : values) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (key.ends_with("Ids")) PELMIRAN_TRY(check_identifier(key, value));
        } else {
            PELMIRAN_TRY(check_identifier_value(key, value));
        }
    }
    return Ok();
}

template <class T>
Status check_identifier_value(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (is_identifier_argument(key)) return check_identifier(key, value);
    } else if constexpr (wire::Record<T>) {
        Status status = Ok();
        std::apply(
            [&](const auto&... f) {
                ((status = status.ok() ? check_identifier_value(f.name, value.*f.member) : status),
                 ...);
            },
            T::fields());
        return status;
    }
    return Ok();
}

}  // namespace detail

// The rule on every id member of a decoded argument record, nested records and lists of them
// included (members of other types and free JSON values are left alone); the first that fails
// gives "<key> is invalid".
template <class R>
Status check_identifier_members(const R& record) {
    return detail::check_identifier_value("", record);
}

}  // namespace pelmiran
