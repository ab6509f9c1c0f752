#pragma once
// Command wrappers of the database, draft-recovery and controlled-export services. Their
// failures reach the page as a plain JSON text holding the message.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_initialize_database(CommandContext& ctx);
CommandAnswer serve_create_database_backup(CommandContext& ctx);
CommandAnswer serve_check_database_integrity(CommandContext& ctx);
CommandAnswer serve_consume_controlled_export(CommandContext& ctx);
CommandAnswer serve_save_draft_recovery(CommandContext& ctx);
CommandAnswer serve_load_draft_recovery(CommandContext& ctx);
CommandAnswer serve_remove_draft_recovery(CommandContext& ctx);

}  // namespace pelmiran
