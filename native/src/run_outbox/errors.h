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
class [[nodiscard]] OutboxResult {
  public:
    OutboxResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    OutboxResult(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] OutboxResult<void, E> {
  public:
    OutboxResult() = default;
    OutboxResult(E error) : error_(std::move(error)) {}
    bool ok() const { return !error_.has_value(); }
    const E& error() const { return *error_; }

  private:
    std::optional<E> error_;
};

using OutboxStatus = OutboxResult<void>;

}  // namespace pelmiran::run_outbox

// Ends the calling function with the error of a failed step.
#define OUTBOX_TRY(expr)                                                              \
    do {                                                                              \
        if (auto outbox_try_ = (expr); !outbox_try_.ok()) return outbox_try_.error(); \
    } while (0)
