#pragma once
// The single write path of matter data: one envelope, one transaction. The envelope is
// checked and fingerprinted before the transaction begins; inside it, a repeated command is
// answered from what is stored, the scope's revision is compared, exactly one domain handler
// applies the payload, the scope's revision is raised and the audit rows are written.
#include "db/workspace_connection.h"
#include "repositories/envelope.h"
#include "repositories/errors.h"

namespace pelmiran::repositories {

// Given the connection its caller has locked. The only place that begins, commits or rolls
// back the transaction of a repository command. A ROLLBACK that leaves the transaction open
// marks the connection broken, so nothing later can commit half a command.
RepositoryResult<CommandResult> dispatch_repository_command(WorkspaceConnection& connection,
                                                            CommandEnvelope envelope);

// Takes the connection's lock and dispatches. A connection marked broken answers the
// persistence error without touching the database, as does any unexpected failure.
RepositoryResult<CommandResult> run_repository_command(WorkspaceConnection& connection,
                                                       CommandEnvelope envelope);

}  // namespace pelmiran::repositories
