/*
 * Builds the run-outbox errors and turns them into the NativeError a command answers. Each builder
 * sets the kind and just the members that belong to it, so a revision or state name never appears
 * on a kind that does not use it. outbox_error_to_native then picks code and details from the kind
 * alone.
 */
#include "run_outbox/errors.h"

namespace pelmiran::run_outbox {

using Kind = RunOutboxError::Kind;

RunOutboxError outbox_validation(std::string_view message) {
    RunOutboxError e;
    e.kind = Kind::Validation;
    e.message = std::string(message);
    return e;
}

RunOutboxError outbox_not_found() {
    // Positional initialisation follows the declaration order kind, message, current_revision,
    // from, to; reordering RunOutboxError's members would silently swap from and to here and in
    // the builders below.
    return {Kind::NotFound, {}, 0, {}, {}};
}

RunOutboxError outbox_revision_conflict(std::int64_t current_revision) {
    return {Kind::RevisionConflict, {}, current_revision, {}, {}};
}

RunOutboxError outbox_invalid_transition(std::string_view from, std::string_view to) {
    return {Kind::InvalidTransition, {}, 0, std::string(from), std::string(to)};
}

RunOutboxError outbox_idempotency_conflict() {
    return {Kind::IdempotencyConflict, {}, 0, {}, {}};
}

RunOutboxError outbox_persistence() {
    return {Kind::Persistence, {}, 0, {}, {}};
}

NativeError outbox_error_to_native(const RunOutboxError& error) {
    switch (error.kind) {
        case Kind::Validation:
            return native_error_with_message("VALIDATION_ERROR", error.message);
        case Kind::NotFound:
            return new_native_error("NOT_FOUND", std::nullopt, Json::object());
        case Kind::RevisionConflict:
            return revision_conflict_error(error.current_revision);
        case Kind::InvalidTransition:
            return new_native_error("INVALID_TRANSITION", std::nullopt,
                                    Json{{"from", error.from}, {"to", error.to}});
        case Kind::IdempotencyConflict:
            return new_native_error("IDEMPOTENCY_CONFLICT", std::nullopt, Json::object());
        // Persistence leaves the switch for the shared return, which also gives a kind outside the
        // enum an answer.
        case Kind::Persistence:
            break;
    }
    return new_native_error("PERSISTENCE_ERROR", std::nullopt, Json::object());
}

}  // namespace pelmiran::run_outbox
