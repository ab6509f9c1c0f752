#pragma once
// Starting with the desktop session: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<app id>.desktop" (~/.config when unset), that runs this
// executable with --background, so the application starts in the tray without a window and
// its reminders arrive although the lawyer did not open it.
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

inline constexpr std::string_view kBackgroundFlag = "--background";

// What the entry names; the host sets it once at start. Without it the commands refuse.
struct AutostartIdentity {
    std::string app_id;
    std::string product_name;
    std::string executable;
};
void set_autostart_identity(AutostartIdentity identity);

std::filesystem::path autostart_entry_path(std::string_view app_id);
// The entry's text: a Desktop Entry of Type=Application running the executable with
// --background, its Exec line quoted by the desktop-entry quoting rules.
std::string autostart_entry_text(const AutostartIdentity& identity);

// Whether an entry of ours is there (one that a person set Hidden=true in is off).
Result<bool> login_autostart_enabled();
// Writes the entry (a temporary file renamed over it) or removes it. Never replaces or
// removes anything that is not a regular file.
Status set_login_autostart(bool enabled);

}  // namespace pelmiran
