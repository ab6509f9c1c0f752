#pragma once
// The run-outbox commands as the command table serves them: `workspacePath` with `input` for
// the three writes; `workspacePath`, `desktopRequestId` and `matterId` for the two reads, the
// verification and the purge; `workspacePath`, `matterId` (and `taskType`) for recovery.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_create_run_outbox(CommandContext& ctx);
CommandAnswer serve_update_run_outbox(CommandContext& ctx);
CommandAnswer serve_transition_run_outbox(CommandContext& ctx);
CommandAnswer serve_get_run_outbox(CommandContext& ctx);
CommandAnswer serve_list_run_outbox_events(CommandContext& ctx);
CommandAnswer serve_verify_run_outbox_chain(CommandContext& ctx);
CommandAnswer serve_purge_run_outbox_private(CommandContext& ctx);
CommandAnswer serve_recover_runtime_task(CommandContext& ctx);
CommandAnswer serve_recover_controlled_drafting_run(CommandContext& ctx);

}  // namespace pelmiran
