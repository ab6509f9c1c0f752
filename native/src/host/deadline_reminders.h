#pragma once
// The deadline reminders while the application runs: a pass at start and then every 15
// minutes, on a thread of its own (opening the workspace may wait on the keychain), each due
// reminder shown as a desktop notification whose click brings the window forward on that
// matter's calendar (the page receives "deadline-reminder-open" with the matter and the
// deadline).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_services.h"
#include "native_state.h"

namespace pelmiran::host {

inline constexpr std::string_view kReminderOpenEvent = "deadline-reminder-open";
inline constexpr std::chrono::minutes kReminderInterval{15};

class DeadlineReminderHost {
  public:
    // `reveal` runs on the main loop when a reminder is clicked. `clock_start`, when given
    // (test builds only), is the moment the reminders take as the start; time then runs on
    // from it as the process's own clock does.
    DeadlineReminderHost(NativeState& state, AppServices& app, std::function<void()> reveal,
                         std::optional<std::chrono::system_clock::time_point> clock_start);
    ~DeadlineReminderHost();
    DeadlineReminderHost(const DeadlineReminderHost&) = delete;
    DeadlineReminderHost& operator=(const DeadlineReminderHost&) = delete;

    void start();

    // Called from the notification's action on the main loop.
    void open_reminder(const std::string& matter_id, const std::string& deadline_id);

  private:
    std::chrono::system_clock::time_point now() const;
    void run();

    NativeState& state_;
    AppServices& app_;
    std::function<void()> reveal_;
    std::optional<std::chrono::system_clock::time_point> clock_start_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// "YYYY-MM-DDTHH:MM" in the workspace's default time zone, as the test clock is given.
std::optional<std::chrono::system_clock::time_point> parse_reminder_clock(std::string_view text);

}  // namespace pelmiran::host
