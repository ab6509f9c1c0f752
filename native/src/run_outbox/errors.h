#pragma once
// The failure of every run-outbox operation and its NativeError form. Persistence carries no
// text at all: no database or parser message ever reaches the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "native_error.h"
#include "result.h"

namespace pelmiran::run_outbox {

struct RunOutboxError {
    enum class Kind {
        Validation,
        NotFound,
        RevisionConflict,
        InvalidTransition,
        IdempotencyConflict,
        Persistence
    };
    Kind kind = Kind::Persistence;
    std::string message;                // Validation
    std::int64_t current_revision = 0;  // RevisionConflict
    std::string from, to;               // InvalidTransition

    bool is(Kind k) const { return kind == k; }
    friend bool operator==(const RunOutboxError&, const RunOutboxError&) = default;
};

RunOutboxError outbox_validation(std::string_view message);
RunOutboxError outbox_not_found();
RunOutboxError outbox_revision_conflict(std::int64_t current_revision);
RunOutboxError outbox_invalid_transition(std::string_view from, std::string_view to);
RunOutboxError outbox_idempotency_conflict();
RunOutboxError outbox_persistence();

// VALIDATION_ERROR {message}, NOT_FOUND {}, REVISION_CONFLICT {currentRevision},
// INVALID_TRANSITION {from, to}, IDEMPOTENCY_CONFLICT {}, PERSISTENCE_ERROR {}; never a reference.
NativeError outbox_error_to_native(const RunOutboxError& error);

// A value or an error; the run outbox's operations answer RunOutboxError, its commands the
// NativeError the page receives.
template <class T, class E = RunOutboxError>
using OutboxResult = Result<T, E>;
using OutboxStatus = OutboxResult<void>;

}  // namespace pelmiran::run_outbox
