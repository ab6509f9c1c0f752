#include "commands/native_services.h"

#include <string>

#include "native_services/controlled_export.h"
#include "native_services/database.h"
#include "native_services/draft_recovery.h"

namespace pelmiran {
namespace {

template <class T>
CommandAnswer answer(Result<T> r) {
    if (!r.ok()) return CommandAnswer::failure(Json(r.error()));
    return CommandAnswer::success(Json(std::move(r.value())));
}

std::string text_arg(const CommandContext& ctx, std::string_view key) {
    return ctx.arg(key).get<std::string>();
}

// The arguments are read into owned texts first; the input refers to them.
struct DraftArgs {
    explicit DraftArgs(const CommandContext& ctx, bool with_body)
        : workspace(text_arg(ctx, "workspacePath")),
          matter(text_arg(ctx, "matterId")),
          scope(text_arg(ctx, "scopeKey")),
          title(with_body ? text_arg(ctx, "title") : std::string()),
          content(with_body ? text_arg(ctx, "content") : std::string()) {}
    DraftRecoveryInput input() const { return {workspace, matter, scope, title, content}; }
    std::string workspace, matter, scope, title, content;
};

}  // namespace

CommandAnswer serve_initialize_database(CommandContext& ctx) {
    return answer(
        initialize_database(*ctx.state, ctx.window_label, text_arg(ctx, "workspacePath")));
}

CommandAnswer serve_create_database_backup(CommandContext& ctx) {
    return answer(
        create_database_backup(*ctx.state, ctx.window_label, text_arg(ctx, "workspacePath")));
}

CommandAnswer serve_check_database_integrity(CommandContext& ctx) {
    return answer(
        check_database_integrity(*ctx.state, ctx.window_label, text_arg(ctx, "workspacePath")));
}

CommandAnswer serve_consume_controlled_export(CommandContext& ctx) {
    return answer(consume_controlled_export(
        *ctx.state, ctx.window_label, text_arg(ctx, "workspacePath"),
        text_arg(ctx, "authorization"), text_arg(ctx, "destinationPath")));
}

CommandAnswer serve_save_draft_recovery(CommandContext& ctx) {
    const DraftArgs args(ctx, true);
    return answer(save_draft_recovery(*ctx.state, ctx.window_label, args.input()));
}

CommandAnswer serve_load_draft_recovery(CommandContext& ctx) {
    const DraftArgs args(ctx, false);
    return answer(load_draft_recovery(*ctx.state, ctx.window_label, args.input()));
}

CommandAnswer serve_remove_draft_recovery(CommandContext& ctx) {
    const DraftArgs args(ctx, false);
    return answer(remove_draft_recovery(*ctx.state, ctx.window_label, args.input()));
}

}  // namespace pelmiran
