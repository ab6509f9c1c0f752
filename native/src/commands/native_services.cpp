/*
 * Turns calls from the command table into calls on the database, draft, page-memory and export
 * services. A wrapper reads its arguments from the context by name, adds the native state, the key
 * store and the window label, and passes the service's Result to one template that makes the
 * answer. The wrappers keep no state of their own. The draft commands go through a small holder,
 * because their input refers to texts that must stay alive during the call.
 */
#include "commands/native_services.h"

#include <string>

#include "native_services/controlled_export.h"
#include "native_services/database.h"
#include "native_services/draft_recovery.h"
#include "native_services/workspace_memory.h"

namespace pelmiran {
namespace {

// A service's value type must convert to Json to be answered here. The error goes out as a bare
// JSON string, with no code or object around it. Taking r by value lets the success path move the
// value out.
template <class T>
CommandAnswer answer(Result<T> r) {
    if (!r.ok()) return CommandAnswer::failure(Json(r.error()));
    return CommandAnswer::success(Json(std::move(r.value())));
}

// The arguments are read into owned texts first; the input refers to them.
struct DraftArgs {
    // With with_body false, title and content are not looked up at all and stay empty, so a
    // command without a body need not carry them.
    explicit DraftArgs(const CommandContext& ctx, bool with_body)
        : workspace(ctx.text_arg("workspacePath")),
          matter(ctx.text_arg("matterId")),
          scope(ctx.text_arg("scopeKey")),
          title(with_body ? ctx.text_arg("title") : std::string()),
          content(with_body ? ctx.text_arg("content") : std::string()) {}
    // The result must not outlive this object. The handlers hold it as a named local, so the texts
    // last until the service has returned.
    DraftRecoveryInput input() const { return {workspace, matter, scope, title, content}; }
    std::string workspace, matter, scope, title, content;
};

}  // namespace

CommandAnswer serve_initialize_database(CommandContext& ctx) {
    return answer(initialize_database(*ctx.state, ctx.app.keys, ctx.window_label,
                                      ctx.text_arg("workspacePath")));
}

CommandAnswer serve_create_database_backup(CommandContext& ctx) {
    return answer(create_database_backup(*ctx.state, ctx.app.keys, ctx.window_label,
                                         ctx.text_arg("workspacePath")));
}

CommandAnswer serve_check_database_integrity(CommandContext& ctx) {
    return answer(check_database_integrity(*ctx.state, ctx.app.keys, ctx.window_label,
                                           ctx.text_arg("workspacePath")));
}

CommandAnswer serve_consume_controlled_export(CommandContext& ctx) {
    return answer(consume_controlled_export(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("authorization"), ctx.text_arg("destinationPath")));
}

CommandAnswer serve_save_draft_recovery(CommandContext& ctx) {
    const DraftArgs args(ctx, true);
    return answer(save_draft_recovery(*ctx.state, ctx.app.keys, ctx.window_label, args.input()));
}

CommandAnswer serve_load_draft_recovery(CommandContext& ctx) {
    // The draft is addressed by workspace, matter and scope alone.
    const DraftArgs args(ctx, false);
    return answer(load_draft_recovery(*ctx.state, ctx.app.keys, ctx.window_label, args.input()));
}

CommandAnswer serve_remove_draft_recovery(CommandContext& ctx) {
    const DraftArgs args(ctx, false);
    return answer(remove_draft_recovery(*ctx.state, ctx.app.keys, ctx.window_label, args.input()));
}

CommandAnswer serve_list_copilot_conversations(CommandContext& ctx) {
    return answer(list_copilot_conversations(*ctx.state, ctx.app.keys, ctx.window_label,
                                             ctx.text_arg("workspacePath"),
                                             ctx.text_arg("matterId")));
}

CommandAnswer serve_save_copilot_conversation(CommandContext& ctx) {
    return answer(save_copilot_conversation(*ctx.state, ctx.app.keys, ctx.window_label,
                                            ctx.text_arg("workspacePath"), ctx.text_arg("matterId"),
                                            ctx.arg("conversation")));
}

CommandAnswer serve_delete_copilot_conversations(CommandContext& ctx) {
    const Json& id = ctx.arg("conversationId");
    // A string id such as "c1" goes on as a pointer to that text; null or any other type goes on
    // as nullptr. The type test must come first, since get_ref throws on a mismatch. The pointer
    // leads into the context's arguments, which must stay unchanged during the call.
    return answer(delete_copilot_conversations(
        *ctx.state, ctx.app.keys, ctx.window_label, ctx.text_arg("workspacePath"),
        ctx.text_arg("matterId"), id.is_string() ? &id.get_ref<const std::string&>() : nullptr));
}

CommandAnswer serve_list_recent_searches(CommandContext& ctx) {
    return answer(list_recent_searches(*ctx.state, ctx.app.keys, ctx.window_label,
                                       ctx.text_arg("workspacePath")));
}

CommandAnswer serve_save_recent_searches(CommandContext& ctx) {
    return answer(save_recent_searches(*ctx.state, ctx.app.keys, ctx.window_label,
                                       ctx.text_arg("workspacePath"), ctx.arg("searches")));
}

CommandAnswer serve_list_audit_entries(CommandContext& ctx) {
    return answer(list_audit_entries(*ctx.state, ctx.app.keys, ctx.window_label,
                                     ctx.text_arg("workspacePath")));
}

CommandAnswer serve_append_audit_entries(CommandContext& ctx) {
    // The entries go on as the JSON value they arrived as, like the searches and the conversation
    // above; their shape is not checked here.
    return answer(append_audit_entries(*ctx.state, ctx.app.keys, ctx.window_label,
                                       ctx.text_arg("workspacePath"), ctx.arg("entries")));
}

}  // namespace pelmiran
