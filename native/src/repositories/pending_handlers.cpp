// Handlers whose domain modules are not part of this build yet. They refuse every command
// with a validation error that names its kind, so nothing is reported as applied that was
// not; each module replaces its entry here when it is built.
#include "repositories/handlers.h"

namespace pelmiran::repositories {

HandlerResult execute_legacy_import_command(Database&, const RepositoryCommand& c) {
    return unavailable_kind(c);
}

}  // namespace pelmiran::repositories
