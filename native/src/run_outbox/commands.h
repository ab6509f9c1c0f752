#pragma once
// The five run-outbox commands behind their frame: the window's workspace connection through
// the store's opener, taken under its lock for the whole body. A failed opening answers
// "NATIVE_COMMAND_FAILED" with the opener's text, a broken connection "NATIVE_COMMAND_FAILED"
// "outbox lock failed"; the body's RunOutboxError is answered as its NativeError.
#include <string_view>

#include "json/json.h"
#include "native_error.h"
#include "native_state.h"
#include "run_outbox/errors.h"
#include "run_outbox/records.h"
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

}  // namespace pelmiran::run_outbox
