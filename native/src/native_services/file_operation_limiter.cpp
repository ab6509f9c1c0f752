#include "native_services/file_operation_limiter.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace pelmiran {

Status check_file_operation_rate(FileOperationLimiter& limiter, std::string_view window_label,
                                 std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(limiter.mutex);
    if (limiter.poisoned) return Err("Limiter lock error");
    auto [it, inserted] = limiter.buckets.try_emplace(std::string(window_label));
    TokenBucket& bucket = it->second;
    if (inserted) {
        bucket.tokens = kFileOperationCapacity;
        bucket.last_refill = now;
    }
    // A clock that reads earlier than the last refill earns nothing rather than a negative
    // amount. The refill is kept even when the call is refused, so waiting always pays off.
    const double elapsed = now > bucket.last_refill
                               ? std::chrono::duration<double>(now - bucket.last_refill).count()
                               : 0.0;
    bucket.tokens =
        std::min(bucket.tokens + elapsed * kFileOperationRefillPerSecond, kFileOperationCapacity);
    bucket.last_refill = now;
    if (bucket.tokens < 1.0)
        return Err("Rate limit exceeded for local file operations. Please slow down.");
    bucket.tokens -= 1.0;
    return Ok();
}

}  // namespace pelmiran
