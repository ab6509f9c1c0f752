#pragma once
// Per-window clean-up.
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

// When a window is destroyed: its approval, cached connection, grants and limiter bucket go.
// Every step runs even when an earlier one failed; each failure is logged as a warning and the
// first is returned. Other windows and the unclaimed dialog grants are untouched.
Status revoke_destroyed_window_state(NativeState& state, std::string_view window_label);

}  // namespace pelmiran
