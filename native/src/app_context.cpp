/*
 * Turns the embedded configuration and front-end files into one AppContext, then answers two
 * questions from it: which content security policy a page gets, and whether a window may run a
 * plugin command. Building parses the three JSON files first, fills the fields in an order where
 * build settings come before the values that read them, and takes in the assets last. A failure at
 * any step returns an error and no partial context. Assets are kept as string views, so the
 * embedded data must outlive the context.
 */
#include "app_context.h"

#include <algorithm>
#include <charconv>

namespace pelmiran {

namespace embedded {
std::span<const EmbeddedFile> app_config();
}

std::span<const EmbeddedFile> embedded_app_config() {
    return embedded::app_config();
}

namespace {

// Paths must match exactly. The result points into the caller's span, and null means no such file.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
    for (const auto& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

// Accepts exactly three dot-separated numbers. "1.4.2" gives 1, 4 and 2; "1.4" fails because the
// text ends where the second dot is due, and "1.4.2-beta" fails because text is left after the
// third number.
Result<SemanticVersion> parse_version(const std::string& text) {
    SemanticVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // A number too large for an int also comes back as an error code, so it is refused rather
        // than wrapped.
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || (i < 2 && (next == end || *next != '.')) ||
            (i == 2 && next != end))
            return Err("version is not a semantic version: " + text);
        p = next + 1;
    }
    return v;
}

// Only a placeholder: read_csp never puts the mark itself into a policy.
constexpr std::string_view kSettingsMark = "@build-settings@";

// Reads one policy; the sources a build setting adds to a directive take the place of its
// "@build-settings@" mark (or follow its own sources when it has none).
CspDirectives read_csp(const Json& list, const Json& setting_sources) {
    // Each directive is an array of its name followed by its sources. With "connect-src",
    // "'self'", the mark and "ipc:", and a setting that adds "wss:", the result is 'self', wss:,
    // ipc:. Without the mark it is 'self', ipc:, wss:.
    CspDirectives out;
    for (const auto& directive : list) {
        const std::string name = directive.at(0).get<std::string>();
        std::vector<std::string> added;
        // Only directives already in the list are looked up, so a setting for another directive
        // adds nothing to the policy.
        if (auto it = setting_sources.find(name); it != setting_sources.end())
            added = it->get<std::vector<std::string>>();
        std::vector<std::string> sources;
        bool placed = false;
        // Skips sources already present, so a second mark adds nothing. `placed` is set even when
        // there was nothing to add, which keeps the fallback after the loop from running again.
        auto add_settings = [&] {
            for (const auto& s : added)
                if (std::find(sources.begin(), sources.end(), s) == sources.end())
                    sources.push_back(s);
            placed = true;
        };
        for (std::size_t i = 1; i < directive.size(); ++i) {
            std::string source = directive[i].get<std::string>();
            if (source == kSettingsMark) {
                add_settings();
                continue;
            }
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(std::move(source));
        }
        if (!placed) add_settings();
        out.emplace_back(name, std::move(sources));
    }
    return out;
}

// Only the label is required. A missing key takes the default given here, which for width and
// height is 800 by 600 and not the struct's 0. A value of the wrong type throws, and
// build_generated_context turns that into an error.
WindowConfig read_window(const Json& w) {
    WindowConfig c;
    c.label = w.at("label").get<std::string>();
    c.url = w.value("url", "/");
    c.title = w.value("title", "");
    c.width = w.value("width", 800);
    c.height = w.value("height", 600);
    c.min_width = w.value("minWidth", 0);
    c.min_height = w.value("minHeight", 0);
    c.center = w.value("center", false);
    c.decorations = w.value("decorations", true);
    c.resizable = w.value("resizable", true);
    c.maximizable = w.value("maximizable", true);
    c.minimizable = w.value("minimizable", true);
    c.closable = w.value("closable", true);
    c.visible = w.value("visible", true);
    c.focus = w.value("focus", true);
    c.fullscreen = w.value("fullscreen", false);
    c.maximized = w.value("maximized", false);
    c.transparent = w.value("transparent", false);
    c.always_on_top = w.value("alwaysOnTop", false);
    return c;
}

}  // namespace

Result<AppContext> build_generated_context(std::span<const EmbeddedFile> config,
                                           std::span<const EmbeddedFile> assets) {
    const EmbeddedFile* app_file = find_file(config, "app.json");
    const EmbeddedFile* permissions_file = find_file(config, "permissions.json");
    const EmbeddedFile* settings_file = find_file(config, "build_settings.json");
    if (!app_file || !permissions_file || !settings_file)
        return Err("configuration files are missing");
    auto app = parse_json(app_file->data);
    if (!app.ok()) return Err("app.json: " + app.error());
    auto permissions = parse_json(permissions_file->data);
    if (!permissions.ok()) return Err("permissions.json: " + permissions.error());
    auto settings = parse_json(settings_file->data);
    if (!settings.ok() || !settings->is_object()) return Err("build_settings.json is invalid");

    AppContext ctx;
    // at() and get() throw on a missing key or a wrong type; the catch below turns each such case
    // into one error result.
    try {
        const Json& a = app.value();
        ctx.product_name = a.at("productName").get<std::string>();
        ctx.version = a.at("version").get<std::string>();
        auto semver = parse_version(ctx.version);
        if (!semver.ok()) return Err(semver.error());
        ctx.semver = semver.value();
        ctx.identifier = a.at("identifier").get<std::string>();
        ctx.package_name = a.at("packageName").get<std::string>();
        ctx.description = a.at("description").get<std::string>();
        const Json& shell = a.at("app");
        ctx.scheme = shell.at("scheme").get<std::string>();
        ctx.host = shell.at("host").get<std::string>();
        for (const auto& w : shell.at("windows")) ctx.windows.push_back(read_window(w));
        const Json& built = settings.value();
        // Must be set before the updater entries below, because ctx.setting() reads from it.
        ctx.build_settings = built.at("settings");
        // With non-text values refused here, an empty result from setting() means the setting is
        // absent or is itself empty.
        for (const auto& [name, value] : ctx.build_settings.items())
            if (!value.is_string()) return Err("build setting " + name + " is not a text");
        // Optional. The same added sources go into both the production and the development policy.
        const Json csp_sources = built.value("csp", Json::object());
        ctx.csp = read_csp(shell.at("security").at("csp"), csp_sources);
        ctx.dev_csp = read_csp(shell.at("security").at("devCsp"), csp_sources);
        ctx.plugins = a.value("plugins", Json::object());
        // Creates the updater entry if the configuration has none. Other keys in it are kept, but
        // these two are overwritten.
        Json& updater = ctx.plugins["updater"];
        updater["endpoints"] = Json::array({ctx.setting("PELMIRAN_UPDATE_MANIFEST_URL")});
        updater["pubkey"] = ctx.setting("PELMIRAN_UPDATER_PUBKEY");

        for (const auto& cap : permissions.value().at("capabilities")) {
            Capability c;
            c.identifier = cap.at("identifier").get<std::string>();
            c.local = cap.value("local", true);
            c.windows = cap.at("windows").get<std::vector<std::string>>();
            // Plugin "shell" with command "open" becomes "plugin:shell|open", the form
            // plugin_command_permitted looks up whole.
            for (const auto& [plugin, commands] : cap.at("allow").items())
                for (const auto& command : commands)
                    c.commands.insert("plugin:" + plugin + "|" + command.get<std::string>());
            ctx.capabilities.push_back(std::move(c));
        }
    } catch (const Json::exception& e) {
        return Err(std::string("configuration is invalid: ") + e.what());
    }

    for (const auto& f : assets) {
        // The hash file feeds the policies and is not added to the served assets.
        if (f.path == kScriptHashesFile) {
            auto hashes = parse_json(f.data);
            if (!hashes.ok() || !hashes->is_object()) return Err("script hashes are invalid");
            for (const auto& [page, list] : hashes->items()) {
                if (!list.is_array()) return Err("script hashes are invalid");
                for (const auto& h : list) {
                    if (!h.is_string()) return Err("script hashes are invalid");
                    // Page names are stored as written, so they must equal the path later given to
                    // content_security_policy.
                    ctx.page_script_hashes[page].push_back(h.get<std::string>());
                }
            }
            continue;
        }
        // "index.html" is served as "/index.html". emplace keeps the first file if a path occurs
        // twice.
        ctx.assets.emplace("/" + std::string(f.path), f.data);
    }
    return ctx;
}

std::string AppContext::setting(std::string_view name) const {
    auto it = build_settings.find(std::string(name));
    return it != build_settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Joins directives with "; " and sources with spaces, as in "default-src 'self'; script-src 'self'
// 'sha256-…'". Hashes are added only to script-src, so a policy without that directive carries
// none.
std::string content_security_policy(const AppContext& context, std::string_view path) {
    std::string out;
    auto hashes = context.page_script_hashes.find(std::string(path));
    for (const auto& [directive, sources] : context.csp) {
        if (!out.empty()) out += "; ";
        out += directive;
        for (const auto& s : sources) out += " " + s;
        if (directive == "script-src" && hashes != context.page_script_hashes.end())
            for (const auto& h : hashes->second) out += " " + h;
    }
    return out;
}

// Refuses unless a single capability matches on origin, window and command together; a window from
// one and a command from another do not add up. A capability that is not `local` applies to pages
// of either origin.
bool plugin_command_permitted(const AppContext& context, std::string_view window_label,
                              std::string_view command, bool local_origin) {
    for (const auto& cap : context.capabilities) {
        if (cap.local && !local_origin) continue;
        bool window_matches = false;
        // Labels are compared whole, with no patterns, and an empty window list matches no window.
        for (const auto& w : cap.windows) window_matches = window_matches || w == window_label;
        if (window_matches && cap.commands.count(std::string(command))) return true;
    }
    return false;
}

}  // namespace pelmiran
