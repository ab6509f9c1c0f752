#pragma once
// Per-window token bucket in front of the commands that read or write the user's files on the
// page's behalf, so a runaway page cannot hammer the disk.
#include <chrono>
#include <string_view>

#include "native_state.h"
#include "result.h"

namespace pelmiran {

inline constexpr double kFileOperationCapacity = 100.0;
inline constexpr double kFileOperationRefillPerSecond = 25.0;

// Takes one token from the window's bucket, or refuses with the limiter's message. `now` is
// the monotonic instant of the call; tests pass their own.
Status check_file_operation_rate(FileOperationLimiter& limiter, std::string_view window_label,
                                 std::chrono::steady_clock::time_point now);

inline Status check_file_operation_rate(FileOperationLimiter& limiter,
                                        std::string_view window_label) {
    return check_file_operation_rate(limiter, window_label, std::chrono::steady_clock::now());
}

}  // namespace pelmiran
