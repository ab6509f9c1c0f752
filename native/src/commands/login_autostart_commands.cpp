#include "commands/login_autostart_commands.h"

#include "native_services/login_autostart.h"

namespace pelmiran {

CommandAnswer serve_get_login_autostart(CommandContext&) {
    auto enabled = login_autostart_enabled();
    if (!enabled.ok()) return CommandAnswer::failure(enabled.error());
    return CommandAnswer::success(enabled.value());
}

CommandAnswer serve_set_login_autostart(CommandContext& ctx) {
    if (auto done = set_login_autostart(ctx.arg("enabled").get<bool>()); !done.ok())
        return CommandAnswer::failure(done.error());
    return CommandAnswer::success(nullptr);
}

}  // namespace pelmiran
