#include "run_outbox/outbox_json.h"

#include <cmath>

#include "json/canonical.h"
#include "repositories/wire/compact_writer.h"

namespace pelmiran::run_outbox {
namespace {

// The writer's walk cannot report a failure, so a float it cannot write is noted here and
// read back once the walk of that value is over.
thread_local bool t_unwritable = false;

void append_outbox_float(std::string& out, double value) {
    if (!std::isfinite(value)) t_unwritable = true;
    wire::append_float_form(out, value, /*plus_in_exponent=*/false);
}

using OutboxPolicy = KeyByteOrderPolicy<append_outbox_float>;

}  // namespace

bool append_outbox_json(std::string& out, const Json& value) {
    t_unwritable = false;
    append_json_value<OutboxPolicy>(out, value);
    return !t_unwritable;
}

OutboxResult<std::string> outbox_json_text(const Json& value, std::size_t bound) {
    std::string text;
    if (!append_outbox_json(text, value)) return outbox_validation("invalid JSON");
    if (text.size() > bound) return outbox_validation("JSON exceeds bound");
    return text;
}

std::string outbox_bytes_digest(std::string_view bytes) {
    return content_digest(bytes);
}

OutboxResult<std::string> outbox_value_digest(const Json& value) {
    std::string text;
    if (!append_outbox_json(text, value)) return outbox_validation("command is not serializable");
    return outbox_bytes_digest(text);
}

}  // namespace pelmiran::run_outbox
