#pragma once
// The settings switch "Start Pelmiran when I log in (in the tray)".
#include "commands/command_table.h"

namespace pelmiran {

CommandAnswer serve_get_login_autostart(CommandContext& ctx);
CommandAnswer serve_set_login_autostart(CommandContext& ctx);

}  // namespace pelmiran
