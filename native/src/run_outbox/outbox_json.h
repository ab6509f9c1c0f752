#pragma once
// The outbox JSON text: compact, object members in ascending raw byte order of their keys at
// every depth, the canonical string escapes, integers exact, other numbers in their shortest
// round-trip form with a fraction or an exponent ("1.0", "1e16", "1.5e-7"). Every stored
// run-outbox text and every event and command hash rests on these bytes, so chains already
// stored verify only against this writer. It is not the canonical writer of the store (whose
// key order and number forms differ); both exist side by side.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "json/value_writer.h"
#include "repositories/wire/record.h"
#include "run_outbox/errors.h"

namespace pelmiran::run_outbox {

// Appends the value's outbox text. False when the value holds something JSON cannot carry
// (a number that is not finite); the text written is then meaningless.
bool append_outbox_json(std::string& out, const Json& value);

// The outbox text of a value, at most `bound` bytes (a text of exactly the bound passes):
// Validation "invalid JSON" when it cannot be written, "JSON exceeds bound" when longer.
OutboxResult<std::string> outbox_json_text(const Json& value, std::size_t bound);

// "sha256:" and the lower-case hexadecimal SHA-256 of the bytes.
std::string outbox_bytes_digest(std::string_view bytes);

// outbox_bytes_digest of the value's outbox text; Validation "command is not serializable"
// when it cannot be written.
OutboxResult<std::string> outbox_value_digest(const Json& value);

namespace detail {

inline bool append_record_field(std::string& out, const std::string& v) {
    append_jcs_string(out, v);
    return true;
}
inline bool append_record_field(std::string& out, std::int64_t v) {
    append_decimal(out, v);
    return true;
}
inline bool append_record_field(std::string& out, bool v) {
    out += v ? "true" : "false";
    return true;
}
inline bool append_record_field(std::string& out, const Json& v) {
    return append_outbox_json(out, v);
}
template <class T>
bool append_record_field(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "null";
        return true;
    }
    return append_record_field(out, *v);
}

}  // namespace detail

// A record with a fixed member list written by the same writer: members in declaration order
// (not byte order), every member present, an absent optional value as null, JSON values in
// their outbox text. False when a JSON member cannot be written.
template <wire::Record R>
bool append_outbox_record(std::string& out, const R& record) {
    bool written = true;
    bool first = true;
    out += '{';
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first) out += ',';
                    first = false;
                    append_jcs_string(out, f.name);
                    out += ':';
                    written = detail::append_record_field(out, record.*f.member) && written;
                }(),
                ...);
        },
        R::fields());
    out += '}';
    return written;
}

// outbox_bytes_digest of the record's fixed-field text; Validation "command is not
// serializable" when it cannot be written.
template <wire::Record R>
OutboxResult<std::string> outbox_record_digest(const R& record) {
    std::string text;
    if (!append_outbox_record(text, record))
        return outbox_validation("command is not serializable");
    return outbox_bytes_digest(text);
}

}  // namespace pelmiran::run_outbox
