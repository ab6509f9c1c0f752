#include "repositories/envelope.h"

#include "crypto/crypto.h"

namespace pelmiran::repositories {

namespace {

Result<CommandEnvelope> decode_wire(wire::WireValue&& value) {
    CommandEnvelope envelope{};
    PELMIRAN_TRY(wire::read_value(value, envelope));
    return envelope;
}

}  // namespace

Result<CommandEnvelope> decode_command_envelope(std::string_view text) {
    PELMIRAN_TRY_ASSIGN(auto parsed, wire::parse_wire(text));
    return decode_wire(std::move(parsed));
}

Result<CommandEnvelope> decode_command_envelope(wire::WireValue&& value) {
    return decode_wire(std::move(value));
}

Result<CommandEnvelope> decode_parsed_command_envelope(const Json& value) {
    return decode_wire(wire::wire_from_json(value));
}

std::string command_hash_text(const CommandEnvelope& envelope) {
    std::string out;
    out.reserve(128);
    wire::write_value(out, envelope);
    return out;
}

std::string command_hash(const CommandEnvelope& envelope) {
    return sha256_hex(command_hash_text(envelope));
}

}  // namespace pelmiran::repositories
