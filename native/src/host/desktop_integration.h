#pragma once
// The desktop's conventions for the application: its name and window class, its icon (from the
// icon theme, or the icons beside a build tree's executable), where WebKit keeps the page's
// website data and cache (under the application's own folders), and the web process sandbox.
#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

namespace pelmiran::host {

// The user's folders after the XDG rules: the variable's value when it is an absolute path
// (a relative one is ignored), else the default below $HOME.
std::filesystem::path user_data_folder();
std::filesystem::path user_cache_folder();
std::filesystem::path user_config_folder();

// Before GTK starts: the program name is the application id (the desktop entry's name, and the
// Wayland app id); enchant's personal word lists go under the application's config folder, and
// the graphics driver's shader cache under its cache folder.
void adopt_desktop_identity_before_gtk(const std::string& identifier);

// Once GTK has started: the application name, the window class the desktop entry names, and
// the default icon of every window.
void adopt_desktop_identity(const std::string& identifier, const std::string& product_name);

// Follows the desktop's light or dark preference (the settings portal's color-scheme): the
// web view then reports it to the page as prefers-color-scheme, which the page's "System"
// theme shows. Asked without waiting; no portal leaves GTK's own theme in charge.
void follow_desktop_color_scheme();

// The folder of the icons beside this executable (<exe>/../share/icons) when there is one:
// a build tree's own; an installed copy finds its icons through the theme.
std::filesystem::path local_icon_folder();

// WebKit's data and cache for the page: <data>/<id>/webkit and <cache>/<id>/webkit. What an
// earlier version left in WebKit's own default folders (named after the program) is moved
// there once, when the new folder does not exist yet.
WebKitWebsiteDataManager* make_website_data_manager(const std::string& identifier);

// Whether the web process can run in its bubblewrap sandbox here: bwrap is installed and can
// make its namespaces (a container may forbid them).
bool web_process_sandbox_available();

}  // namespace pelmiran::host
