#pragma once
// The two commands of an AI run's local context: the current revisions of a run's inputs and
// the assembly of its bounded, digest-addressed context.
#include "commands/command_table.h"

namespace pelmiran {

// Arguments `workspacePath`, `matterId` and `revisions`; answers the resolved list with each
// entry's members in declared order, or a NativeError "NATIVE_COMMAND_FAILED".
CommandAnswer serve_resolve_local_input_revisions(CommandContext& ctx);

// Arguments `workspacePath` and `request`; answers the assembled context, or a NativeError
// "NATIVE_COMMAND_FAILED".
CommandAnswer serve_assemble_local_context(CommandContext& ctx);

}  // namespace pelmiran
