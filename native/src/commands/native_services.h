#pragma once
// Command wrappers of the database, draft-recovery, page-memory and controlled-export services.
// Their failures reach the page as a plain JSON text holding the message.
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_initialize_database(CommandContext& ctx);
CommandAnswer serve_create_database_backup(CommandContext& ctx);
CommandAnswer serve_check_database_integrity(CommandContext& ctx);
CommandAnswer serve_consume_controlled_export(CommandContext& ctx);
CommandAnswer serve_save_draft_recovery(CommandContext& ctx);
CommandAnswer serve_load_draft_recovery(CommandContext& ctx);
CommandAnswer serve_remove_draft_recovery(CommandContext& ctx);
CommandAnswer serve_list_copilot_conversations(CommandContext& ctx);
CommandAnswer serve_save_copilot_conversation(CommandContext& ctx);
CommandAnswer serve_delete_copilot_conversations(CommandContext& ctx);
CommandAnswer serve_list_recent_searches(CommandContext& ctx);
CommandAnswer serve_save_recent_searches(CommandContext& ctx);
CommandAnswer serve_list_audit_entries(CommandContext& ctx);
CommandAnswer serve_append_audit_entries(CommandContext& ctx);

}  // namespace pelmiran
