#pragma once
// The proposal command of controlled drafting (see proposal.cpp).
#include "db/sqlite.h"
#include "repositories/handlers.h"

namespace pelmiran::repositories {

// `command` is the payload whose kind is `proposal`, kept whole for its payload digest.
HandlerResult apply_controlled_drafting_proposal(Database& db, const RepositoryCommand& command,
                                                 const ControlledDraftingProposalPersist& proposal);

}  // namespace pelmiran::repositories
