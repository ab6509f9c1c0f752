#pragma once
// What every document command shares at its edge: the failure value it answers and the
// workspace connection it works under.
#include <string>
#include <string_view>

#include "command_interface.h"
#include "native_services/service_connection.h"

namespace pelmiran::document_foundation {

// The failure value {"version":1,"code":<code>,"details":{"message":<message>}}.
CommandAnswer failed(std::string_view code, std::string message);
CommandAnswer command_failed(std::string message);  // code NATIVE_COMMAND_FAILED

// "Database lock error: poisoned lock: another task failed inside".
const std::string& broken_lock_text();

// The window's connection of the workspace, locked. A broken one answers broken_lock_text()
// and is dropped from the cache on the way, so the window's next call opens a fresh one
// instead of failing for ever.
Result<LockedConnection> lock_document_connection(CommandContext& ctx,
                                                  std::string_view workspace_path);

}  // namespace pelmiran::document_foundation
