#include "router.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pelmiran {

namespace {

constexpr std::string_view kRepositoryQueryCommand = "execute_repository_query";

// The envelope's wire value: from the text the call reader took out of the message, bounded
// before anything is built; or, for a call made in-process, from its parsed argument.
Result<wire::WireValue> read_envelope_arg(const CommandRow& row, const ArgSpec& spec,
                                          CommandCall& call) {
    if (call.bytes_payload) return Err(bytes_payload_text(row.name, spec.key));
    if (call.envelope) {
        auto value = wire::read_raw_argument(*call.envelope);
        call.envelope.reset();
        if (!value.ok()) return Err(invalid_args_text(row.name, spec.key, value.error()));
        return value;
    }
    auto it = call.args.is_object() ? call.args.find(spec.key) : call.args.end();
    if (it == call.args.end()) {
        // The query road answers every refusal of its envelope under one prefix, so the page
        // reads a missing envelope as it reads a malformed one.
        if (row.name == kRepositoryQueryCommand)
            return Err(invalid_args_text(row.name, spec.key, missing_key_text(row.name, spec.key)));
        return Err(missing_key_text(row.name, spec.key));
    }
    return wire::wire_from_json(*it);
}

}  // namespace

CommandAnswer run_command(AppServices& app, const CommandRow& row, CommandCall& call) {
    CommandContext ctx{row, {}, call.window_label, nullptr, nullptr, app, {}, {}};
    ctx.args.reserve(row.args.size());
    for (const auto& spec : row.args) {
        if (spec.type == ArgType::Envelope) {
            auto value = read_envelope_arg(row, spec, call);
            if (!value.ok()) return CommandAnswer::failure(value.error());
            ctx.envelope = std::move(value.value());
            ctx.args.emplace_back(nullptr);
            continue;
        }
        // A decoded byte payload (up to 100 MiB) is moved to the command, never copied.
        if (auto it = call.args.find(spec.key); !call.bytes_payload &&
                                                spec.type == ArgType::Bytes &&
                                                it != call.args.end() && it->is_binary()) {
            for (auto& [name, file] : call.upload_files)
                if (name == spec.key && file) ctx.upload_files.emplace_back(name, std::move(file));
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
    if (row->pool == Pool::Blocking)
        app.runtime.spawn_blocking(std::move(task));
    else
        app.runtime.spawn(std::move(task));
    return true;
}

void deliver_command(AppServices& app, CommandCall call) {
    if (!route_command(app, call))
        call.reply(CommandAnswer::failure(command_not_found_text(call.name)));
}

std::string answer_envelope_text(CommandAnswer&& answer) {
    if (!answer.ok || !answer.text) return answer_envelope_text(std::as_const(answer));
    constexpr std::string_view kOpen = "{\"ok\":";
    std::string text = std::move(*answer.text);
    answer.text.reset();
    // The bytes move up within the buffer when it has room, which a text grown while it was
    // written usually has; no second buffer of the answer's size is touched.
    text.reserve(text.size() + kOpen.size() + 1);
    text.insert(0, kOpen);
    text += '}';
    return text;
}

}  // namespace pelmiran
