#include "router.h"

#include <exception>
#include <memory>

namespace pelmiran {

CommandAnswer run_command(AppServices& app, const CommandRow& row, CommandCall& call) {
    CommandContext ctx{row, {}, call.window_label, nullptr, nullptr, app};
    ctx.args.reserve(row.args.size());
    for (const auto& spec : row.args) {
        // A decoded byte payload (up to 100 MiB) is moved to the command, never copied.
        if (auto it = call.args.find(spec.key); !call.bytes_payload &&
                                                spec.type == ArgType::Bytes &&
                                                it != call.args.end() && it->is_binary()) {
            ctx.args.push_back(std::move(*it));
            continue;
        }
        auto value = read_arg(row.name, spec, call.args, call.bytes_payload);
        if (!value.ok()) return CommandAnswer::failure(value.error());
        ctx.args.push_back(std::move(value.value()));
    }
    if (row.states & kApplication) ctx.application = &app.states.get<NativeApplication>();
    if (row.states & kNativeState) ctx.state = &app.states.get<NativeState>();
    try {
        return row.serve(ctx);
    } catch (const std::exception& e) {
        // Commands answer their own failures; this keeps a stray library exception from
        // leaving the page without an answer.
        return CommandAnswer::failure(std::string("Command ") + std::string(row.name) +
                                      " failed: " + e.what());
    }
}

bool route_command(AppServices& app, CommandCall& call) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) return false;
    auto task = [&app, row, call = std::make_shared<CommandCall>(std::move(call))] {
        call->reply(run_command(app, *row, *call));
    };
    if (row->pool)
        app.runtime.spawn_blocking(std::move(task));
    else
        app.runtime.spawn(std::move(task));
    return true;
}

void deliver_command(AppServices& app, CommandCall call) {
    if (!route_command(app, call))
        call.reply(CommandAnswer::failure(command_not_found_text(call.name)));
}

}  // namespace pelmiran
