#include "run_outbox/commands.h"

#include "native_services/service_connection.h"
#include "run_outbox/read.h"
#include "run_outbox/write.h"

namespace pelmiran::run_outbox {
namespace {

template <class T, class Body>
OutboxAnswer<T> in_outbox_frame(NativeState& state, ProtectedKeyStore& keys,
                                std::string_view window_label, std::string_view workspace_path,
                                Body&& body) {
    try {
        auto locked =
            lock_workspace_connection(state, keys, window_label, workspace_path, kOutboxLockFailed);
        if (!locked.ok()) return native_command_failed(locked.error());
        OutboxResult<T> answer = body(*locked->handle);
        if (!answer.ok()) return outbox_error_to_native(answer.error());
        return std::move(answer).value();
    } catch (...) {
        return outbox_error_to_native(outbox_persistence());
    }
}

}  // namespace

OutboxAnswer<OutboxWriteResult> create_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const CreateRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return create_run_outbox(c, input); });
}

OutboxAnswer<OutboxWriteResult> update_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const UpdateRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return update_run_outbox(c, input); });
}

OutboxAnswer<OutboxWriteResult> transition_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                      std::string_view window_label,
                                                      std::string_view workspace_path,
                                                      const TransitionRunOutbox& input) {
    return in_outbox_frame<OutboxWriteResult>(
        state, keys, window_label, workspace_path,
        [&](WorkspaceConnection& c) { return transition_run_outbox(c, input); });
}

OutboxAnswer<RunOutboxRecord> get_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                             std::string_view window_label,
                                             std::string_view workspace_path,
                                             std::string_view desktop_request_id,
                                             std::string_view matter_id) {
    return in_outbox_frame<RunOutboxRecord>(
        state, keys, window_label, workspace_path, [&](WorkspaceConnection& c) {
            return read_outbox_record(c.db, desktop_request_id, matter_id);
        });
}

OutboxAnswer<Json> list_run_outbox_events(NativeState& state, ProtectedKeyStore& keys,
                                          std::string_view window_label,
                                          std::string_view workspace_path,
                                          std::string_view desktop_request_id,
                                          std::string_view matter_id) {
    return in_outbox_frame<Json>(state, keys, window_label, workspace_path,
                                 [&](WorkspaceConnection& c) {
                                     return read_outbox_events(c.db, desktop_request_id, matter_id);
                                 });
}

}  // namespace pelmiran::run_outbox
