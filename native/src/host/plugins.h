#pragma once
// The framework plugins' commands that the page calls: file dialogs, clipboard, opening links,
// notifications, system facts, process and window control, event listeners and HTTP. Each runs
// on the main loop and answers exactly once, possibly later (a dialog answers when closed).
#include <deque>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>

#include "native_state.h"
#include "router.h"

namespace pelmiran::host {

// Ends the process at once with `status`: the log is written out first, and no static
// destructor runs while pool threads may still use what it would destroy.
[[noreturn]] void end_process(int status);

// The running executable's own path, read once at start: after an update replaces the file,
// /proc/self/exe names the replaced one, while a restart must run the new one.
const std::string& running_executable_path();

// Whether shell open may hand this address to the system: http(s) with a host, or mailto.
bool external_url_allowed(std::string_view url);

class HostUpdater;

class PluginCommands {
  public:
    PluginCommands(GtkWindow* window, NativePickerGrantRegistry& grants, bool automation)
        : window_(window), grants_(grants), automation_(automation) {}

    // `call.name` is "plugin:<plugin>|<command>", already granted to the window.
    void run(CommandCall call);

    // Automation mode only: the next file dialog answers `answer` (a path, a list of paths or
    // null) as if the user had picked it, without showing itself. Answers given one after
    // another serve the dialogs in that order.
    void pre_answer_dialog(Json answer) {
        if (automation_) next_dialog_answers_.push_back(std::move(answer));
    }
    // Automation mode only: the title, default path and filters of the last file dialog the
    // page asked for, also when a pre-answer answered it (null before the first).
    const Json& last_dialog() const { return last_dialog_; }
    // The updater's commands go here; without one they are refused.
    void set_updater(HostUpdater* updater) { updater_ = updater; }

  private:
    void file_dialog(CommandCall call, bool save);
    void message_dialog(CommandCall call);
    // Grants every picked path, then answers the page.
    void answer_picked(const CommandCall& call, const Json& picked, bool save);

    GtkWindow* window_;
    NativePickerGrantRegistry& grants_;
    bool automation_;
    std::deque<Json> next_dialog_answers_;
    Json last_dialog_ = nullptr;
    HostUpdater* updater_ = nullptr;
    long next_listener_ = 1;
};

}  // namespace pelmiran::host
