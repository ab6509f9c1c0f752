#include "native_services/file_operation_limiter.h"

#include <gtest/gtest.h>

namespace pelmiran {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr const char* kRefused = "Rate limit exceeded for local file operations. Please slow down.";

int allowed_in_burst(FileOperationLimiter& limiter, const char* label, Clock::time_point now,
                     int calls) {
    int ok = 0;
    for (int i = 0; i < calls; ++i) ok += check_file_operation_rate(limiter, label, now).ok();
    return ok;
}

TEST(FileOperationLimiter, NewBucketAllowsHundredThenRefusesAndRefillsAtTwentyFivePerSecond) {
    FileOperationLimiter limiter;
    const Clock::time_point t0{10s};
    EXPECT_EQ(allowed_in_burst(limiter, "main", t0, 100), 100);
    auto refused = check_file_operation_rate(limiter, "main", t0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kRefused);
    // Refused calls take nothing: 40 ms later exactly one token has come back.
    EXPECT_EQ(allowed_in_burst(limiter, "main", t0, 50), 0);
    EXPECT_TRUE(check_file_operation_rate(limiter, "main", t0 + 40ms).ok());
    EXPECT_FALSE(check_file_operation_rate(limiter, "main", t0 + 40ms).ok());
    // Idle for far longer than 4 s: full again, but never more than 100.
    EXPECT_EQ(allowed_in_burst(limiter, "main", t0 + 60s, 150), 100);
}

TEST(FileOperationLimiter, SteadyStreamIsRefusedOnlyForTheExcess) {
    FileOperationLimiter limiter;
    Clock::time_point t{1s};
    allowed_in_burst(limiter, "main", t, 100);
    // 50 calls per second for 4 s after an empty bucket: 25 per second pass.
    int ok = 0;
    for (int i = 0; i < 200; ++i) {
        t += 20ms;
        ok += check_file_operation_rate(limiter, "main", t).ok();
    }
    EXPECT_EQ(ok, 100);
}

TEST(FileOperationLimiter, WindowsAreIndependentAndARemovedBucketStartsFull) {
    FileOperationLimiter limiter;
    const Clock::time_point t0{1s};
    allowed_in_burst(limiter, "main", t0, 100);
    EXPECT_FALSE(check_file_operation_rate(limiter, "main", t0).ok());
    EXPECT_EQ(allowed_in_burst(limiter, "other", t0, 100), 100);
    limiter.buckets.erase("main");
    EXPECT_EQ(allowed_in_burst(limiter, "main", t0, 100), 100);
}

TEST(FileOperationLimiter, ClockReadingEarlierEarnsNothingAndPoisonedLockIsReported) {
    FileOperationLimiter limiter;
    const Clock::time_point t0{5s};
    allowed_in_burst(limiter, "main", t0, 100);
    EXPECT_FALSE(check_file_operation_rate(limiter, "main", t0 - 2s).ok());
    // The earlier reading became the last refill; 40 ms after it earns one token.
    EXPECT_TRUE(check_file_operation_rate(limiter, "main", t0 - 2s + 40ms).ok());

    limiter.poisoned = true;
    auto s = check_file_operation_rate(limiter, "main", t0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Limiter lock error");
}

}  // namespace
}  // namespace pelmiran
