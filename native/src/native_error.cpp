/*
 * Builds the error values commands answer with and turns them into JSON. The helpers for
 * particular failures all go through new_native_error, which sets the version, so they differ only
 * in code and details.
 */
#include "native_error.h"

namespace pelmiran {

NativeError new_native_error(std::string_view code, std::optional<std::string> reference,
                             Json details) {
    NativeError e;
    e.version = 1;
    e.code = std::string(code);
    e.reference = std::move(reference);
    e.details = std::move(details);
    return e;
}

// The text travels in details under "message"; the code stays the same for every such failure.
NativeError native_command_failed(std::string_view message) {
    return new_native_error("NATIVE_COMMAND_FAILED", std::nullopt,
                            Json{{"message", std::string(message)}});
}

NativeError native_error_with_message(std::string_view code, std::string message) {
    return new_native_error(code, std::nullopt, Json{{"message", std::move(message)}});
}

NativeError revision_conflict_error(std::int64_t current_revision) {
    return new_native_error("REVISION_CONFLICT", std::nullopt,
                            Json{{"currentRevision", current_revision}});
}

// Takes the error by value so its strings and details can be moved out instead of copied.
Json native_error_json(NativeError error) {
    // nlohmann's json object is a byte-ordered map, which gives the required member order.
    Json out = Json::object();
    out["version"] = static_cast<unsigned>(error.version);
    out["code"] = std::move(error.code);
    // Without a reference the member is left out, not written as null.
    if (error.reference) out["reference"] = std::move(*error.reference);
    out["details"] = std::move(error.details);
    return out;
}

}  // namespace pelmiran
