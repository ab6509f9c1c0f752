// Handlers whose domain modules are not part of this build yet. They refuse every command
// with a validation error that names its kind, so nothing is reported as applied that was
// not; each module replaces its entry here when it is built.
#include "repositories/handlers.h"

namespace pelmiran::repositories {

HandlerResult execute_legacy_import_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}
HandlerResult execute_document_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}
HandlerResult execute_canonical_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}
HandlerResult execute_workflow_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}
HandlerResult execute_artefact_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}

RepositoryResult<void> check_document_input(const DocumentInput&) {
    return validation_error("documents of matterCreate are not available in this version");
}
RepositoryResult<Json> attach_document_record(Database&, std::string_view, const DocumentInput&) {
    return validation_error("documents of matterCreate are not available in this version");
}

}  // namespace pelmiran::repositories
