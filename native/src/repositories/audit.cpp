#include "repositories/audit.h"

#include <limits>
#include <variant>

#include "repositories/helpers.h"
#include "repositories/wire/compact_writer.h"

namespace pelmiran::repositories {
namespace {

// A JSON integer that fits a signed 64-bit value; floating-point numbers never do.
std::optional<std::int64_t> signed_integer(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

AuditRow secondary_row(const CommandEnvelope& envelope) {
    AuditRow row;
    row.actor_type = envelope.actor.actor_type;
    row.actor_id = envelope.actor.actor_id;
    return row;
}

// {"causedByCommandId": ..., "<second>": ...} within the secondary payload limit.
RepositoryResult<std::string> secondary_payload(const CommandEnvelope& envelope,
                                                std::string_view second_key,
                                                std::string_view second_value) {
    Json payload = Json::object();
    payload["causedByCommandId"] = envelope.command_id;
    payload[std::string(second_key)] = std::string(second_value);
    return bounded_json_text(payload, "secondary event payload", kSecondaryPayloadLimit);
}

}  // namespace

RepositoryResult<std::int64_t> current_scope_revision(Database& db, const Scope& scope) {
    auto stmt =
        db.cached("SELECT revision FROM domain_revisions WHERE scope_type = ?1 AND scope_id = ?2");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    if (!s.bind_all(scope.scope_type, scope.scope_id).ok()) return persistence_error();
    auto row = s.step();
    if (!row.ok()) return persistence_error();
    if (!row.value()) return not_found("scope");
    if (s.column_type(0) != SQLITE_INTEGER) return persistence_error();
    return s.column_int64(0);
}

RepositoryResult<std::int64_t> bump_scope_revision(Database& db, const Scope& scope,
                                                   std::int64_t current) {
    auto stmt = db.cached(
        "UPDATE domain_revisions SET revision = ?3, updated_at = datetime('now', 'utc')\n"
        "WHERE scope_type = ?1 AND scope_id = ?2 AND revision = ?4");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    if (current == std::numeric_limits<std::int64_t>::max()) return persistence_error();
    if (!s.bind_all(scope.scope_type, scope.scope_id, current + 1, current).ok())
        return persistence_error();
    if (!s.run().ok()) return persistence_error();
    if (db.changes() != 1) return revision_conflict(current);
    return current + 1;
}

RepositoryResult<std::int64_t> read_scope_revision(Database& db, std::string_view scope_type,
                                                   std::string_view scope_id) {
    auto stmt =
        db.cached("SELECT revision FROM domain_revisions WHERE scope_type=?1 AND scope_id=?2");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    if (!s.bind_all(scope_type, scope_id).ok()) return persistence_error();
    auto row = s.step();
    if (!row.ok()) return persistence_error();
    if (!row.value()) return std::int64_t{0};
    if (s.column_type(0) != SQLITE_INTEGER) return persistence_error();
    return s.column_int64(0);
}

RepositoryResult<std::string> read_workspace_uuid(Database& db) {
    auto stmt = db.cached("SELECT value FROM app_settings WHERE key='__pelmiran_workspace_uuid'");
    if (!stmt.ok()) return persistence_error();
    auto row = stmt.value()->step();
    if (!row.ok() || !row.value() || stmt.value()->column_type(0) != SQLITE_TEXT)
        return persistence_error();
    return stmt.value()->column_text(0);
}

RepositoryResult<std::string> insert_audit_event(Database& db, const AuditRow& row) {
    auto event_id = new_prefixed_id(db, "event");
    if (!event_id.ok()) return event_id;
    std::string written;
    const std::string* payload = row.payload_text;
    if (payload == nullptr) {
        if (row.payload == nullptr) return persistence_error();
        wire::append_compact_json(written, *row.payload);
        payload = &written;
    }
    auto stmt = db.cached(
        "INSERT INTO audit_events (event_id, matter_id, actor_type, actor_id, event_type, "
        "entity_type, "
        "entity_id, payload_json, event_version, revision, command_id, command_hash) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10, ?11)");
    if (!stmt.ok()) return persistence_error();
    auto& s = *stmt.value();
    const bool bound = s.bind_all(event_id.value(), row.matter_id, row.actor_type, row.actor_id,
                                  row.event_type, row.entity_type, row.entity_id, *payload,
                                  row.revision, row.command_id, row.command_hash)
                           .ok();
    if (!bound || !s.run().ok()) return persistence_error();
    return event_id;
}

RepositoryResult<void> write_secondary_events(Database& db, const CommandEnvelope& envelope,
                                              const Json& data) {
    if (const auto* del = std::get_if<MatterDelete>(&envelope.payload)) {
        const Json* revision = member(data, "workspaceRevision");
        auto workspace_revision = revision ? signed_integer(*revision) : std::nullopt;
        if (!workspace_revision) return persistence_error();
        PELMIRAN_TRY_ASSIGN(auto payload, secondary_payload(envelope, "matterId", del->id));
        AuditRow row = secondary_row(envelope);
        row.event_type = "workspace.matterRemoved";
        row.entity_type = "matter";
        row.entity_id = del->id;
        row.payload_text = &payload;
        row.revision = *workspace_revision;
        PELMIRAN_TRY(insert_audit_event(db, row));
        return {};
    }
    if (const auto* update = std::get_if<ClientUpdate>(&envelope.payload))
        return write_client_secondary_events(db, envelope, data, update->id,
                                             "matter.clientSnapshotUpdated");
    if (const auto* del = std::get_if<ClientDelete>(&envelope.payload))
        return write_client_secondary_events(db, envelope, data, del->id, "matter.clientUnlinked");
    return {};
}

RepositoryResult<void> write_client_secondary_events(Database& db, const CommandEnvelope& envelope,
                                                     const Json& data, std::string_view client_id,
                                                     std::string_view event_type) {
    const Json* affected = member(data, "affectedMatters");
    if (affected == nullptr || !affected->is_array()) return persistence_error();
    // Built only for a first entry: a client without matters writes no row, so a payload that
    // cannot fit (a stored client id far longer than today's identifier rule allows) never
    // stops that client from being deleted once its matters are unlinked.
    std::optional<std::string> payload;
    for (const Json& element : *affected) {
        const Json* id = member(element, "id");
        const Json* revision = member(element, "revision");
        auto matter_revision = revision ? signed_integer(*revision) : std::nullopt;
        if (id == nullptr || !id->is_string() || !matter_revision) return persistence_error();
        if (!payload) {
            PELMIRAN_TRY_ASSIGN(auto written, secondary_payload(envelope, "clientId", client_id));
            payload = std::move(written);
        }
        AuditRow row = secondary_row(envelope);
        row.matter_id = id->get<std::string>();
        row.event_type = std::string(event_type);
        row.entity_type = "client";
        row.entity_id = std::string(client_id);
        row.payload_text = &*payload;
        row.revision = *matter_revision;
        PELMIRAN_TRY(insert_audit_event(db, row));
    }
    return {};
}

}  // namespace pelmiran::repositories
