// The controlled-drafting commands: a proposal from a verified drafting run, its signed
// approval and the authorization of its export. The approval and the export are not applied
// by this build yet; each is refused as unavailable, so nothing is reported as applied that
// was not.
#include <variant>

#include "repositories/artefact_repository.h"
#include "repositories/controlled_drafting/proposal.h"

namespace pelmiran::repositories {

HandlerResult execute_controlled_drafting_command(Database& db, const RepositoryCommand& command) {
    if (const auto* proposal = std::get_if<ControlledDraftingProposalPersist>(&command))
        return apply_controlled_drafting_proposal(db, command, *proposal);
    return unavailable_kind(command);
}

}  // namespace pelmiran::repositories
