#pragma once
// Reading a command's named arguments from the call's argument object, refused with the
// command framework's own failure texts (command_interface.h).
#include <string>
#include <string_view>

#include "command_interface.h"
#include "fs_util/posix_file.h"
#include "json/byte_array_parse.h"
#include "json/json.h"
#include "repositories/wire/wire_value.h"
#include "result.h"

namespace pelmiran {

// Where a call's byte argument sits in a call message: the member "contents" of "args". The
// page bridge and the runner decode it while parsing, one byte per element, so a 100 MiB
// export never becomes a generic value tree.
inline constexpr std::string_view kCommandBytesPathNames[] = {"args", "contents"};
inline constexpr JsonMemberPath kCommandBytesPath{kCommandBytesPathNames};

// Where a repository command's envelope sits: the member "envelope" of "args". Its text is
// taken out of the message unparsed, bounded in size, and read straight into the wire value
// (ArgType::Envelope), so no generic value tree of it is ever built.
inline constexpr std::string_view kCommandEnvelopePathNames[] = {"args", "envelope"};
inline constexpr CallMessagePaths kCallMessagePaths{
    kCommandBytesPath, JsonMemberPath{kCommandEnvelopePathNames}, wire::kMaxCommandTextBytes};

enum class ArgType {
    Text,   // a JSON string
    Bytes,  // a list of integers 0..255
    Count,  // a non-negative integer
    Bool,   // true or false
    Any,    // any JSON value; the serving command reads its members
    // A repository envelope, read into a wire value (CommandContext::envelope); the serving
    // command decodes it. Only the argument named "envelope" can be of this type.
    Envelope,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

// How a reader names the value it did not expect: "string \"x\"", "integer `5`", "map", ...
std::string describe_unexpected(const Json& value);

// Checks one present, non-null value against its type; the error is the reader's message
// ("invalid type: integer `5`, expected a string").
Status check_arg_type(ArgType type, const Json& value);

// The value of one argument, moved out of `args`: absent or null optional members come back as
// null. `bytes_payload` tells that the call carried raw bytes instead of a JSON object.
Result<Json> read_arg(std::string_view command, const ArgSpec& spec, Json& args,
                      bool bytes_payload);
inline Result<Json> read_arg(std::string_view command, const ArgSpec& spec, Json&& args,
                             bool bytes_payload) {
    return read_arg(command, spec, args, bytes_payload);
}

}  // namespace pelmiran
