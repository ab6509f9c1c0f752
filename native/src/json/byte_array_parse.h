#pragma once
// Parsing of outside input that may carry a large byte payload as a JSON array of numbers
// (an export of up to 100 MiB, for instance). A generic value tree of such an array costs
// tens of bytes per element; this parser decodes the array found at one member path straight
// into a binary value of one byte per element and builds the rest of the document as usual.
#include <cstddef>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

// Object member names from the root to the byte array, e.g. {"args", "contents"}.
using JsonMemberPath = std::span<const std::string_view>;

// Like parse_json. When the value at `byte_path` is an array of integers 0..255 it becomes a
// binary value. When that array holds anything else, it becomes an array of just its first
// offending element (all earlier elements were valid bytes), so an argument reader reports the
// same failure as for the whole array, without the array ever being built.
Result<Json> parse_json_with_bytes(std::string_view text, JsonMemberPath byte_path,
                                   std::size_t max_depth = kMaxJsonDepth);

// The same over a stream holding exactly one JSON text (trailing whitespace allowed); the
// stream is read once, without holding its text.
Result<Json> parse_json_with_bytes(std::istream& in, JsonMemberPath byte_path,
                                   std::size_t max_depth = kMaxJsonDepth);

// The text of one member that the call reader hands over unparsed (a repository command's
// envelope, which its own reader reads into its own value form with its own depth count).
// Only the first `limit` bytes are kept: a longer value is counted to its end and dropped, so
// its refusal can name its length without the text ever being held.
struct RawMember {
    std::string text;        // empty when the value is longer than the limit
    std::size_t length = 0;  // bytes of the value's text as it stood in the message
    bool over_limit() const { return text.size() != length; }
};

struct CallMessagePaths {
    JsonMemberPath bytes;  // decoded as by parse_json_with_bytes
    JsonMemberPath raw;    // taken out as a RawMember; the value left in its place is null
    std::size_t raw_limit;
};

struct CallMessage {
    Json value;
    std::optional<RawMember> raw;  // the last value written at the raw path, if any
};

// Reads one call message: the value at `paths.raw` is taken out of the text before the
// library's reader sees it (no value tree is built for it, and the message's depth count
// does not include it), the byte array at `paths.bytes` is decoded as by
// parse_json_with_bytes, the rest becomes an ordinary value.
Result<CallMessage> parse_call_message(std::string_view text, const CallMessagePaths& paths,
                                       std::size_t max_depth = kMaxJsonDepth);
Result<CallMessage> parse_call_message(std::istream& in, const CallMessagePaths& paths,
                                       std::size_t max_depth = kMaxJsonDepth);

// The bytes of an argument read as a byte array: a binary value, or an array of integers
// 0..255 (already checked by the argument reader).
std::vector<std::uint8_t> take_json_bytes(Json& value);

}  // namespace pelmiran
