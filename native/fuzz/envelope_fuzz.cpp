// Any text given as a repository command envelope: no crash or sanitizer finding; an accepted
// envelope's hash text decodes back to itself; its payload's value form, written as JSON,
// decodes to the same command; and the reader over a parsed JSON value agrees with the
// reader over the text. The same text read as a query envelope: no crash, and the readers over
// the text and over the parsed value agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "json/byte_array_parse.h"
#include "json/canonical.h"
#include "json/json.h"
#include "repositories/envelope.h"
#include "repositories/queries/query_envelope.h"

using namespace pelmiran;
using namespace pelmiran::repositories;

namespace {

// The parameters of a query, for comparing two readings.
std::string query_params(const RepositoryQuery& query) {
    return std::visit(
        [](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            std::string out(K::kind_name);
            std::apply(
                [&](const auto&... f) {
                    ((out += "|" + json_text(wire::to_value(kind.*f.member))), ...);
                },
                K::fields());
            return out;
        },
        query);
}

void check_query_envelope(std::string_view text, const Result<Json>& parsed) {
    auto decoded = decode_query_envelope(text);
    if (!decoded.ok() && decoded.error().empty()) std::abort();
    if (!parsed.ok()) return;
    auto from_json = decode_parsed_query_envelope(parsed.value());
    if (from_json.ok() != decoded.ok()) std::abort();
    if (!decoded.ok()) {
        if (from_json.error() != decoded.error()) std::abort();
        return;
    }
    if (from_json.value().version != decoded.value().version ||
        query_params(from_json.value().query) != query_params(decoded.value().query))
        std::abort();
}

// The text as the envelope of a call message, read by the call reader and the router's wire
// read: when the reader took exactly the text, both roads agree.
void check_call_message(std::string_view text, const Result<CommandEnvelope>& decoded) {
    const std::string line =
        R"({"cmd":"execute_repository_command","args":{"workspacePath":"/w","envelope":)" +
        std::string(text) + "}}";
    auto message = parse_call_message(line, kCallMessagePaths);
    if (!message.ok() || !message->raw || message->raw->text != text) return;
    auto value = wire::read_raw_argument(*message->raw);
    if (!value.ok()) {
        if (decoded.ok() || value.error() != decoded.error()) std::abort();
        return;
    }
    auto read = decode_command_envelope(std::move(value.value()));
    if (read.ok() != decoded.ok()) std::abort();
    if (!read.ok() ? read.error() != decoded.error()
                   : command_hash_text(read.value()) != command_hash_text(decoded.value()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = decode_command_envelope(text);
    check_call_message(text, decoded);

    auto parsed = parse_json(text);
    check_query_envelope(text, parsed);
    if (parsed.ok()) {
        auto from_json = decode_parsed_command_envelope(parsed.value());
        if (from_json.ok() != decoded.ok()) std::abort();
        if (!decoded.ok() && from_json.error() != decoded.error()) std::abort();
        if (decoded.ok() &&
            command_hash_text(from_json.value()) != command_hash_text(decoded.value()))
            std::abort();
    }
    if (!decoded.ok()) {
        if (decoded.error().empty()) std::abort();
        return 0;
    }

    const CommandEnvelope& envelope = decoded.value();
    const std::string hash_text = command_hash_text(envelope);
    if (command_hash(envelope).size() != 64) std::abort();

    auto again = decode_command_envelope(hash_text);
    if (!again.ok() || command_hash_text(again.value()) != hash_text) std::abort();

    std::string payload_text;
    write_repository_command_json(envelope.payload, payload_text);
    if (payload_text.size() + 1 > hash_text.size() ||
        hash_text.compare(hash_text.size() - payload_text.size() - 1, payload_text.size(),
                          payload_text) != 0) {
        std::abort();
    }
    const Json value = repository_command_to_value(envelope.payload);
    auto canonical = canonical_json_bytes(value);
    auto streamed = repository_command_canonical_bytes(envelope.payload);
    if (!canonical.ok() || !streamed.ok() || canonical.value() != streamed.value()) std::abort();
    const std::string with_value =
        hash_text.substr(0, hash_text.size() - payload_text.size() - 1) + json_text(value) + "}";
    auto from_value = decode_command_envelope(with_value);
    if (!from_value.ok() || command_hash_text(from_value.value()) != hash_text) std::abort();
    return 0;
}
