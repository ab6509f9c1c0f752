/*
 * Decodes query envelopes from text, a wire value or parsed Json; all three entry points converge
 * on decode_wire, so they share the same reading rules. The query's kind names and its union
 * decoding both come from Kinds.
 */
#include "repositories/queries/query_envelope.h"

#include "repositories/wire/tagged_union.h"

namespace pelmiran::repositories {
namespace {

using Kinds = wire::TaggedKinds<RepositoryQuery>;

Result<QueryEnvelope> decode_wire(wire::WireValue&& value) {
    QueryEnvelope envelope{};
    PELMIRAN_TRY(wire::read_value(value, envelope));
    return envelope;
}

}  // namespace

std::span<const std::string_view> repository_query_kind_names() {
    return Kinds::names;
}

// Relies on names following the order of the query's alternatives: index 2 picks the third name.
std::string_view repository_query_kind_name(const RepositoryQuery& query) {
    return Kinds::names[query.index()];
}

Status read_value(wire::WireValue& value, RepositoryQuery& out) {
    return Kinds::read(value, out, "internally tagged enum RepositoryQuery");
}

Result<QueryEnvelope> decode_query_envelope(std::string_view text) {
    PELMIRAN_TRY_ASSIGN(auto parsed, wire::parse_wire(text));
    return decode_wire(std::move(parsed));
}

Result<QueryEnvelope> decode_query_envelope(wire::WireValue&& value) {
    return decode_wire(std::move(value));
}

Result<QueryEnvelope> decode_parsed_query_envelope(const Json& value) {
    return decode_wire(wire::wire_from_json(value));
}

}  // namespace pelmiran::repositories
