#pragma once
// The two answers of every repository write: a CommandResult, or a RepositoryError. A caller
// tells the error kinds apart by `code`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"
#include "result.h"

namespace pelmiran::repositories {

inline constexpr std::string_view kPersistenceMessage = "The local repository operation failed";

struct RepositoryError {
    enum class Kind { RevisionConflict, Validation, NotFound, Persistence };
    Kind kind = Kind::Persistence;
    std::int64_t current_revision = 0;  // RevisionConflict
    std::string text;  // the message (Validation, Persistence) or the entity (NotFound)
    // Persistence only: why the workspace could not be opened, as a code the page maps to
    // what the lawyer can do (kOpeningCause...); empty for every other persistence failure.
    std::string cause;

    bool is(Kind k) const { return kind == k; }
    friend bool operator==(const RepositoryError&, const RepositoryError&) = default;
};

RepositoryError revision_conflict(std::int64_t current_revision);
RepositoryError validation_error(std::string_view message);
RepositoryError not_found(std::string_view entity);
// The one persistence error: whatever went wrong below, the database's own text, code and
// type are dropped here and never reach the caller or a log.
RepositoryError persistence_error();

// A value or a RepositoryError: the one Result with the repository's closed set of kinds.
template <class T>
using RepositoryResult = Result<T, RepositoryError>;

// The causes of a failed opening that the page tells apart.
inline constexpr std::string_view kCauseNotApproved = "not_approved";
inline constexpr std::string_view kCauseRecoveryRequired = "recovery_required";
inline constexpr std::string_view kCauseDamaged = "damaged";
inline constexpr std::string_view kCauseReadOnly = "read_only";
inline constexpr std::string_view kCauseFull = "full";
inline constexpr std::string_view kCauseOpenFailed = "open_failed";

// The persistence error of a workspace that could not be opened: the fixed message, with the
// opener's cause read from its error code; the opener's text itself is dropped.
RepositoryError opening_persistence_error(const Error& opener_error);

// Success passes through; any failure becomes persistence_error().
RepositoryResult<void> map_persistence_error(const Status& outcome);
template <class T>
RepositoryResult<T> map_persistence_error(Result<T> outcome) {
    if (!outcome.ok()) return persistence_error();
    return std::move(outcome).value();
}

// {"code": ..., and its one further member}, keys in byte order; a persistence error with a
// cause carries it as "details": {"cause": ...} beside its message.
Json repository_error_json(const RepositoryError& error);

struct CommandEvent {
    std::string event_id;
    std::int64_t event_version = 1;
    std::string event_type;
    std::string entity_type;
    std::optional<std::string> entity_id;
};

struct CommandResult {
    std::string command_id;
    std::int64_t revision = 0;
    CommandEvent event;
    Json data;  // null when a stored result has none
};

// What a domain handler hands back to the dispatcher on success.
struct CommandOutcome {
    std::string event_type;
    Json data;
};

// The result with its members in their fixed order (commandId, revision, event, data; the
// event's five members with entityId last); data's objects keep their keys in byte order.
OrderedJson command_result_json(const CommandResult& result);
// The same as compact text.
std::string command_result_text(const CommandResult& result);

}  // namespace pelmiran::repositories
