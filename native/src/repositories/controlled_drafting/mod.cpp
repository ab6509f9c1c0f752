// The controlled-drafting commands: a proposal from a verified drafting run, its signed
// approval and the authorization of its export. The router hands this handler only those three
// kinds; should another arrive it is refused as a persistence failure, never run.
#include <variant>

#include "repositories/artefact_repository.h"
#include "repositories/controlled_drafting/approval.h"
#include "repositories/controlled_drafting/export.h"
#include "repositories/controlled_drafting/proposal.h"

namespace pelmiran::repositories {

HandlerResult execute_controlled_drafting_command(Database& db, const RepositoryCommand& command) {
    if (const auto* proposal = std::get_if<ControlledDraftingProposalPersist>(&command))
        return apply_controlled_drafting_proposal(db, command, *proposal);
    if (const auto* approve = std::get_if<ControlledDraftingApprove>(&command))
        return apply_controlled_drafting_approval(db, *approve);
    if (const auto* authorize = std::get_if<ControlledDraftingExportAuthorize>(&command))
        return apply_controlled_export_authorization(db, *authorize);
    return persistence_error();
}

}  // namespace pelmiran::repositories
