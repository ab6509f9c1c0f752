#include "repositories/dispatch.h"

#include <exception>
#include <mutex>
#include <optional>

#include "db/transaction.h"
#include "repositories/audit.h"
#include "repositories/checks.h"
#include "repositories/handlers.h"
#include "repositories/helpers.h"
#include "repositories/replay.h"
#include "repositories/wire/compact_writer.h"

namespace pelmiran::repositories {
namespace {

// Steps after BEGIN, up to (not including) COMMIT.
RepositoryResult<CommandResult> apply_in_transaction(Database& db, CommandEnvelope& envelope,
                                                     const std::string& hash) {
    auto replayed = replay_by_command_id(db, envelope, hash);
    PELMIRAN_TRY(replayed);
    if (replayed.value()) return std::move(*replayed.value());

    replayed = replay_semantic(db, envelope);
    if (!replayed.ok()) return replayed.error();
    if (replayed.value()) return std::move(*replayed.value());

    replayed = replay_existing_bundle(db, envelope);
    if (!replayed.ok()) return replayed.error();
    if (replayed.value()) return std::move(*replayed.value());

    PELMIRAN_TRY_ASSIGN(auto current, current_scope_revision(db, envelope.scope));
    if (current != envelope.expected_revision) return revision_conflict(current);

    PELMIRAN_TRY_ASSIGN(auto outcome, handler_for(envelope.payload)(db, envelope.payload));

    auto revision = bump_scope_revision(db, envelope.scope, current);
    PELMIRAN_TRY(revision);

    CommandOutcome& out = outcome;
    PELMIRAN_TRY(write_secondary_events(db, envelope, out.data));

    std::string payload = "{\"data\":";
    wire::append_compact_json(payload, out.data);
    payload += '}';
    AuditRow row;
    if (envelope.scope.scope_type == "matter") row.matter_id = envelope.scope.scope_id;
    row.actor_type = envelope.actor.actor_type;
    row.actor_id = envelope.actor.actor_id;
    row.event_type = out.event_type;
    row.entity_type = envelope.entity.entity_type;
    row.entity_id = envelope.entity.entity_id;
    row.payload_text = &payload;
    row.revision = revision.value();
    row.command_id = envelope.command_id;
    row.command_hash = hash;
    PELMIRAN_TRY_ASSIGN(auto event_id, insert_audit_event(db, row));

    CommandResult result;
    result.command_id = std::move(envelope.command_id);
    result.revision = revision.value();
    result.event = {std::move(event_id), 1, std::move(out.event_type),
                    std::move(envelope.entity.entity_type), std::move(envelope.entity.entity_id)};
    result.data = std::move(out.data);
    return result;
}

}  // namespace

RepositoryResult<CommandResult> dispatch_repository_command(WorkspaceConnection& connection,
                                                            CommandEnvelope envelope) {
    PELMIRAN_TRY(check_command_envelope(envelope));
    const std::string hash = command_hash(envelope);

    // Every command writes (its audit row at least), so its transaction takes the write lock at
    // the start and waits within the busy timeout for another connection's writer.
    try {
        return in_transaction(
            connection, TransactionMode::Immediate,
            [](TransactionStep, const Error&) { return persistence_error(); },
            [&](Database& db) { return apply_in_transaction(db, envelope, hash); });
    } catch (...) {
        // No library failure may reach the caller as anything but the fixed persistence error;
        // the frame has rolled the transaction back.
        return persistence_error();
    }
}

RepositoryResult<CommandResult> run_repository_command(WorkspaceConnection& connection,
                                                       CommandEnvelope envelope) {
    try {
        std::lock_guard lock(connection.mutex);
        if (connection.broken || !connection.db.is_open()) return persistence_error();
        return dispatch_repository_command(connection, std::move(envelope));
    } catch (...) {
        return persistence_error();
    }
}

}  // namespace pelmiran::repositories
