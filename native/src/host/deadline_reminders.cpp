#include "host/deadline_reminders.h"

#include <exception>
#include <system_error>
#include <vector>

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "app_log.h"
#include "deadline_reminder_pass.h"
#include "repositories/deadline_reminders.h"

namespace pelmiran::host {

namespace {

struct ActionTarget {
    DeadlineReminderHost* host;
    std::string matter_id;
    std::string deadline_id;
};

struct ShowJob {
    DeadlineReminderHost* host;
    std::vector<repositories::DueReminder> reminders;
};

void on_action(NotifyNotification* note, char*, gpointer data) {
    auto* target = static_cast<ActionTarget*>(data);
    target->host->open_reminder(target->matter_id, target->deadline_id);
    (void)notify_notification_close(note, nullptr);
}

// Runs on the main loop: libnotify delivers the actions there.
gboolean show_reminders(gpointer data) {
    auto* job = static_cast<ShowJob*>(data);
    if (!notify_is_initted() && !notify_init(g_get_application_name())) {
        log_warn("Deadline reminders: notifications are unavailable");
        return G_SOURCE_REMOVE;
    }
    const char* app_id = g_get_prgname();
    for (const auto& reminder : job->reminders) {
        const std::string title = repositories::reminder_title(reminder);
        const std::string body = repositories::reminder_body(reminder);
        NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), app_id);
        if (app_id != nullptr)
            notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(app_id));
        for (const char* action : {"default", "open-calendar"})
            notify_notification_add_action(
                note, action, "Open calendar", on_action,
                new ActionTarget{job->host, reminder.matter_id, reminder.deadline_id},
                [](gpointer p) { delete static_cast<ActionTarget*>(p); });
        // The notification lives until the server closes it, so its actions can still come.
        g_signal_connect(note, "closed",
                         G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                         nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(note, &error)) {
            log_warn(std::string("Deadline reminders: a notification could not be shown: ") +
                     (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            g_object_unref(note);
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_reminder_clock(std::string_view text) {
    if (text.size() != 16 || text[10] != 'T' || text[13] != ':') return std::nullopt;
    const auto day = civil_day_number(text.substr(0, 10));
    if (!day) return std::nullopt;
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(11) || !digit(12) || !digit(14) || !digit(15)) return std::nullopt;
    const int hour = (text[11] - '0') * 10 + (text[12] - '0');
    const int minute = (text[14] - '0') * 10 + (text[15] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return workspace_instant(*day, hour * 60 + minute, repositories::kDefaultWorkspaceTimeZone);
}

DeadlineReminderHost::DeadlineReminderHost(
    NativeState& state, AppServices& app, std::function<void()> reveal,
    std::optional<std::chrono::system_clock::time_point> clock_start)
    : state_(state), app_(app), reveal_(std::move(reveal)), clock_start_(clock_start) {}

DeadlineReminderHost::~DeadlineReminderHost() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DeadlineReminderHost::start() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        log_warn("Deadline reminders: the reminder thread could not start");
    }
}

std::chrono::system_clock::time_point DeadlineReminderHost::now() const {
    if (!clock_start_) return std::chrono::system_clock::now();
    return *clock_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::steady_clock::now() - started_);
}

void DeadlineReminderHost::run() {
    for (;;) {
        try {
            auto pass = run_deadline_reminder_pass(state_, app_.keys, now());
            if (!pass.ok()) {
                log_warn("Deadline reminders: " + pass.error());
            } else {
                log_info("Deadline reminders: " + std::to_string(pass->due.size()) + " due at " +
                         pass->moment.date);
                if (!pass->due.empty())
                    g_idle_add_full(G_PRIORITY_DEFAULT, show_reminders,
                                    new ShowJob{this, std::move(pass->due)},
                                    [](gpointer p) { delete static_cast<ShowJob*>(p); });
            }
        } catch (const std::exception&) {
            log_warn("Deadline reminders: the pass failed");
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, kReminderInterval, [this] { return stopping_; })) return;
    }
}

void DeadlineReminderHost::open_reminder(const std::string& matter_id,
                                         const std::string& deadline_id) {
    if (reveal_) reveal_();
    app_.events.emit_event(kReminderOpenEvent,
                           Json{{"matterId", matter_id}, {"deadlineId", deadline_id}});
}

}  // namespace pelmiran::host
