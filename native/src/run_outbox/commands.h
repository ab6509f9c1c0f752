#pragma once
// The run-outbox commands behind their frame: the window's workspace connection through the
// store's opener, taken under its lock for the whole body. A failed opening answers
// "NATIVE_COMMAND_FAILED" with the opener's text, a broken connection "NATIVE_COMMAND_FAILED"
// "outbox lock failed"; the body's RunOutboxError is answered as its NativeError.
//
// The commands that act on a whole run (verification, purge, recovery) also run every
// statement of a call inside one transaction: another window has its own connection to the
// same file, and a write of its committed between two reads of one call would otherwise
// mix two states of the run (a revision read before an event appended after reads as a
// log cut short).
#include <optional>
#include <string_view>

#include "json/json.h"
#include "native_error.h"
#include "native_state.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"
#include "run_outbox/recovery.h"
#include "secure_storage/key_vault.h"

namespace pelmiran::run_outbox {

inline constexpr std::string_view kOutboxLockFailed = "outbox lock failed";

template <class T>
using OutboxAnswer = OutboxResult<T, NativeError>;

OutboxAnswer<OutboxWriteResult> create_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const CreateRunOutbox& input);
OutboxAnswer<OutboxWriteResult> update_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                  std::string_view window_label,
                                                  std::string_view workspace_path,
                                                  const UpdateRunOutbox& input);
OutboxAnswer<OutboxWriteResult> transition_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                                      std::string_view window_label,
                                                      std::string_view workspace_path,
                                                      const TransitionRunOutbox& input);
OutboxAnswer<RunOutboxRecord> get_run_outbox(NativeState& state, ProtectedKeyStore& keys,
                                             std::string_view window_label,
                                             std::string_view workspace_path,
                                             std::string_view desktop_request_id,
                                             std::string_view matter_id);
// A JSON array of the run's events in ascending sequence.
OutboxAnswer<Json> list_run_outbox_events(NativeState& state, ProtectedKeyStore& keys,
                                          std::string_view window_label,
                                          std::string_view workspace_path,
                                          std::string_view desktop_request_id,
                                          std::string_view matter_id);

// JSON true when the run's log is whole and every link and hash holds, false otherwise.
OutboxAnswer<bool> verify_run_outbox_chain(NativeState& state, ProtectedKeyStore& keys,
                                           std::string_view window_label,
                                           std::string_view workspace_path,
                                           std::string_view desktop_request_id,
                                           std::string_view matter_id);
OutboxAnswer<void> purge_run_outbox_private(NativeState& state, ProtectedKeyStore& keys,
                                            std::string_view window_label,
                                            std::string_view workspace_path,
                                            std::string_view desktop_request_id,
                                            std::string_view matter_id);
// Nothing when the matter has no run to resume.
OutboxAnswer<std::optional<RecoveredRunTask>> recover_runtime_task(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id, std::string_view task_type);
OutboxAnswer<std::optional<RecoveredRunTask>> recover_controlled_drafting_run(
    NativeState& state, ProtectedKeyStore& keys, std::string_view window_label,
    std::string_view workspace_path, std::string_view matter_id);

}  // namespace pelmiran::run_outbox
