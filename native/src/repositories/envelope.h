#pragma once
// The command envelope: what every repository command carries around its payload, how it is
// decoded from the `envelope` argument, and the compact text whose SHA-256 is the command hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"
#include "repositories/payloads.h"
#include "repositories/wire/record.h"
#include "repositories/wire/wire_value.h"
#include "result.h"

namespace pelmiran::repositories {

// The envelope and its records skip members they do not declare, and are refused with
// "fewer elements in array" when a positional form is too long.
#define PELMIRAN_ENVELOPE_RECORD(Name)                                     \
    using Self = Name;                                                     \
    static constexpr std::string_view record_name = #Name;                 \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Skip; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::FewerInArray;

struct Actor {
    PELMIRAN_ENVELOPE_RECORD(Actor)
    std::string actor_type;
    std::optional<std::string> actor_id;
    static constexpr auto fields() {
        return std::tuple{field("actorType", &Self::actor_type), field("actorId", &Self::actor_id)};
    }
};

struct Scope {
    PELMIRAN_ENVELOPE_RECORD(Scope)
    std::string scope_type;
    std::string scope_id;
    static constexpr auto fields() {
        return std::tuple{field("scopeType", &Self::scope_type), field("scopeId", &Self::scope_id)};
    }
};

struct EntityRef {
    PELMIRAN_ENVELOPE_RECORD(EntityRef)
    std::string entity_type;
    std::optional<std::string> entity_id;
    static constexpr auto fields() {
        return std::tuple{field("entityType", &Self::entity_type),
                          field("entityId", &Self::entity_id)};
    }
};

struct CommandEnvelope {
    PELMIRAN_ENVELOPE_RECORD(CommandEnvelope)
    std::string command_id;
    std::uint32_t command_version = 0;
    Actor actor;
    Scope scope;
    EntityRef entity;
    std::int64_t expected_revision = 0;
    RepositoryCommand payload;
    static constexpr auto fields() {
        return std::tuple{field("commandId", &Self::command_id),
                          field("commandVersion", &Self::command_version),
                          field("actor", &Self::actor),
                          field("scope", &Self::scope),
                          field("entity", &Self::entity),
                          field("expectedRevision", &Self::expected_revision),
                          field("payload", &Self::payload)};
    }
};

#undef PELMIRAN_ENVELOPE_RECORD

// Decodes the text of the `envelope` argument. Checks form only (members, JSON types, integer
// ranges, kind and member names); the refusal is the reader's text, to be wrapped by the
// command layer. The text is bounded in size and nesting depth before anything is built.
Result<CommandEnvelope> decode_command_envelope(std::string_view text);
// The same for an argument the command layer has already parsed (with parse_json, so its depth
// is bounded).
Result<CommandEnvelope> decode_parsed_command_envelope(const Json& value);
// The same for an argument already read into its wire value (taken apart as it is read).
Result<CommandEnvelope> decode_command_envelope(wire::WireValue&& value);

// The compact text of the envelope in declaration order, the payload written by
// write_repository_command_json. Equal envelopes always give equal bytes.
std::string command_hash_text(const CommandEnvelope& envelope);

// 64 lower-case hexadecimal digits of SHA-256 over command_hash_text.
std::string command_hash(const CommandEnvelope& envelope);

}  // namespace pelmiran::repositories
