#pragma once
// Ending the transaction of a write that failed. Every writing road of the workspace shares
// this rule, so a failed ROLLBACK can never leave half a write waiting for the next COMMIT.
#include "db/workspace_connection.h"

namespace pelmiran {

// Rolls back the connection's open transaction, if any. When the ROLLBACK fails and the
// connection is still inside the transaction, the connection is marked broken: a later COMMIT
// on it would otherwise store the failed write's rows. The caller holds the connection's lock.
void roll_back(WorkspaceConnection& connection);

}  // namespace pelmiran
