// The controlled-drafting commands: a proposal from a verified drafting run, its signed
// approval and the authorization of its export. This build does not apply them yet; each is
// refused as unavailable, so nothing is reported as applied that was not.
#include "repositories/artefact_repository.h"

namespace pelmiran::repositories {

HandlerResult execute_controlled_drafting_command(Database&, const RepositoryCommand& command) {
    return unavailable_kind(command);
}

}  // namespace pelmiran::repositories
