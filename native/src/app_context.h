#pragma once
// The application context: the one configuration object of the process, generated at build
// time from config/ and the built front end and compiled into the program.
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "embedded.h"
#include "json/json.h"
#include "result.h"

namespace pelmiran {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
};

struct SemanticVersion {
    int major = 0, minor = 0, patch = 0;
};

using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// One resolved capability: the plugin commands ("plugin:<name>|<cmd>") it allows, for the
// windows it names, from pages of the application's own origin only when `local`.
struct Capability {
    std::string identifier;
    bool local = true;
    std::vector<std::string> windows;
    std::set<std::string> commands;
};

struct AppContext {
    std::string product_name;
    std::string version;
    SemanticVersion semver;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string scheme;  // the application's own URI scheme
    std::string host;
    std::vector<WindowConfig> windows;
    CspDirectives csp;
    CspDirectives dev_csp;
    Json plugins = Json::object();  // per plugin name ("deepLink", "shell", "updater")
    // The build settings of this executable by name ("PELMIRAN_CLOUD_ORIGIN", ...), texts.
    Json build_settings = Json::object();
    std::vector<Capability> capabilities;
    // Build-time hashes ("'sha256-…'") of inline scripts, by the page that carries them.
    std::map<std::string, std::vector<std::string>> page_script_hashes;
    // Served files by absolute path ("/index.html", "/assets/…").
    std::unordered_map<std::string, std::string_view> assets;

    // The origin pages of the application are served from, e.g. "pelmiran://localhost".
    std::string origin() const { return scheme + "://" + host; }
    // A build setting's text, or "" when the build has no such setting.
    std::string setting(std::string_view name) const;
};

// Name of the build-time file of script hashes inside the front-end build output.
inline constexpr std::string_view kScriptHashesFile = "csp-hashes.json";

// Builds the context from the embedded configuration files ("app.json", "permissions.json",
// "build_settings.json") and the embedded front-end files. The build settings fill the policy's
// "@build-settings@" marks and the updater's manifest address and public key.
Result<AppContext> build_generated_context(std::span<const EmbeddedFile> config,
                                           std::span<const EmbeddedFile> assets);

// The compiled-in configuration files of this build.
std::span<const EmbeddedFile> embedded_app_config();

// The production policy for the file at `path`, with that page's script hashes added.
std::string content_security_policy(const AppContext& context, std::string_view path);

// Whether a plugin command is granted to the window, for a page of the application's own
// origin (`local_origin`) or another one.
bool plugin_command_permitted(const AppContext& context, std::string_view window_label,
                              std::string_view command, bool local_origin);

}  // namespace pelmiran
