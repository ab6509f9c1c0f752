#pragma once
// The approval command of controlled drafting (see approval.cpp).
#include "db/sqlite.h"
#include "repositories/handlers.h"

namespace pelmiran::repositories {

HandlerResult apply_controlled_drafting_approval(Database& db, const ControlledDraftingApprove& c);

}  // namespace pelmiran::repositories
