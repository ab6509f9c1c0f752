#pragma once
// The structured failure value most commands hand back to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace pelmiran {

struct NativeError {
    std::uint8_t version = 1;
    std::string code;
    std::optional<std::string> reference;
    Json details;
};

NativeError new_native_error(std::string_view code, std::optional<std::string> reference,
                             Json details);
NativeError native_command_failed(std::string_view message);
NativeError native_error_with_message(std::string_view code, std::string message);
// "REVISION_CONFLICT" with details {"currentRevision": n}, n as a JSON integer, no reference:
// the answer of every native command whose caller expected another revision.
NativeError revision_conflict_error(std::int64_t current_revision);
// Members come out in byte order: code, details, reference (only when present), version.
Json native_error_json(NativeError error);

}  // namespace pelmiran
