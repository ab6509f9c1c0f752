#pragma once
// The export authorization of controlled drafting (see export.cpp).
#include "db/sqlite.h"
#include "repositories/handlers.h"

namespace pelmiran::repositories {

HandlerResult apply_controlled_export_authorization(Database& db,
                                                    const ControlledDraftingExportAuthorize& c);

}  // namespace pelmiran::repositories
