#include "repositories/errors.h"

#include "db/storage_failure.h"
#include "repositories/storage_errors.h"

namespace pelmiran::repositories {

RepositoryError revision_conflict(std::int64_t current_revision) {
    return {RepositoryError::Kind::RevisionConflict, current_revision, {}, {}};
}

RepositoryError validation_error(std::string_view message) {
    return {RepositoryError::Kind::Validation, 0, std::string(message), {}};
}

RepositoryError not_found(std::string_view entity) {
    return {RepositoryError::Kind::NotFound, 0, std::string(entity), {}};
}

RepositoryError persistence_error() {
    return {RepositoryError::Kind::Persistence, 0, std::string(kPersistenceMessage), {}};
}

RepositoryError storage_full_error() {
    return {RepositoryError::Kind::Persistence, 0, std::string(kStorageFullText),
            std::string(kRefusedStorageFull)};
}

RepositoryError read_only_error() {
    return {RepositoryError::Kind::Persistence, 0, std::string(kReadOnlyText),
            std::string(kRefusedReadOnly)};
}

RepositoryError with_storage_failure(RepositoryError error, ErrorCode seen) {
    // Only the fixed persistence error hides a cause; an opening cause already says it.
    if (!error.is(RepositoryError::Kind::Persistence) || !error.cause.empty()) return error;
    if (seen == ErrorCode::StorageFull) return storage_full_error();
    if (seen == ErrorCode::ReadOnly) return read_only_error();
    return error;
}

RepositoryError opening_persistence_error(const Error& opener_error) {
    RepositoryError error = persistence_error();
    switch (opener_error.code) {
        case ErrorCode::NotApproved:
            error.cause = kCauseNotApproved;
            break;
        case ErrorCode::RecoveryRequired:
        case ErrorCode::NotADatabase:
            error.cause = kCauseRecoveryRequired;
            break;
        case ErrorCode::DatabaseDamaged:
            error.cause = kCauseDamaged;
            break;
        case ErrorCode::ReadOnly:
            error.cause = kCauseReadOnly;
            break;
        case ErrorCode::StorageFull:
            error.cause = kCauseFull;
            break;
        // An unreachable keychain is no lost key: importing a recovery key would not help.
        case ErrorCode::KeyStoreUnavailable:
        case ErrorCode::Failed:
        case ErrorCode::Busy:
        case ErrorCode::ConnectionBroken:
        case ErrorCode::StagingFailed:
        case ErrorCode::ForeignKey:
            error.cause = kCauseOpenFailed;
            break;
    }
    return error;
}

RepositoryResult<void> map_persistence_error(const Status& outcome) {
    if (!outcome.ok()) return persistence_error();
    return {};
}

Json repository_error_json(const RepositoryError& error) {
    switch (error.kind) {
        case RepositoryError::Kind::RevisionConflict:
            return Json{{"code", "REVISION_CONFLICT"},
                        {"current_revision", error.current_revision}};
        case RepositoryError::Kind::Validation:
            return Json{{"code", "VALIDATION_ERROR"}, {"message", error.text}};
        case RepositoryError::Kind::NotFound:
            return Json{{"code", "NOT_FOUND"}, {"entity", error.text}};
        case RepositoryError::Kind::Persistence:
            break;
    }
    // A write the storage refused has a code of its own and no opening cause.
    if (error.cause == kRefusedStorageFull)
        return Json{{"code", "STORAGE_FULL"}, {"message", error.text}};
    if (error.cause == kRefusedReadOnly)
        return Json{{"code", "READ_ONLY"}, {"message", error.text}};
    Json out{{"code", "PERSISTENCE_ERROR"}, {"message", error.text}};
    if (!error.cause.empty()) out["details"] = Json{{"cause", error.cause}};
    return out;
}

OrderedJson command_result_json(const CommandResult& result) {
    OrderedJson event = OrderedJson::object();
    event["eventId"] = result.event.event_id;
    event["eventVersion"] = result.event.event_version;
    event["eventType"] = result.event.event_type;
    event["entityType"] = result.event.entity_type;
    event["entityId"] =
        result.event.entity_id ? OrderedJson(*result.event.entity_id) : OrderedJson(nullptr);
    OrderedJson out = OrderedJson::object();
    out["commandId"] = result.command_id;
    out["revision"] = result.revision;
    out["event"] = std::move(event);
    out["data"] = ordered_json(result.data);
    return out;
}

std::string command_result_text(const CommandResult& result) {
    return command_result_json(result).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace pelmiran::repositories
