/*
 * Builds application contexts from the embedded configuration plus a few in-memory assets, then
 * checks the identity, window, plugin data, policy text and command grants that result. One helper
 * covers the cases that vary just the script hashes, while the merging of policy sources also gets
 * a settings file of its own. Many expected values are literals, so a change to the embedded
 * configuration or build settings has to be matched here. Policies are compared as text, which
 * makes the order and spacing of directives count.
 */
#include <gtest/gtest.h>

#include "app_context.h"

namespace pelmiran {
namespace {

AppContext context_with_page(std::string_view hashes) {
    // Static, so that views of the bytes stay valid after the return. Each call overwrites the
    // text, and anything still viewing an earlier one would see the new content.
    static std::string hash_text;
    hash_text = std::string(hashes);
    static const std::string page = "<html></html>";
    EmbeddedFile assets[] = {{"index.html", page}, {kScriptHashesFile, hash_text}};
    auto ctx = build_generated_context(embedded_app_config(), assets);
    EXPECT_TRUE(ctx.ok()) << ctx.error();
    return std::move(ctx.value());
}

TEST(AppContext, CarriesIdentityAndTheMainWindow) {
    AppContext ctx = context_with_page("{}");
    EXPECT_EQ(ctx.product_name, "Pelmiran");
    EXPECT_EQ(ctx.version, "1.2.9");
    EXPECT_EQ(ctx.semver.minor, 2);
    EXPECT_EQ(ctx.identifier, "com.veyrun.desk.pro");
    // ASSERT rather than EXPECT, because the next line indexes the first window.
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Pelmiran");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1400, 900));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(640, 480));
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(ctx.plugins.at("deepLink").at("schemes"), Json::array({"veyrun-workstation"}));
    EXPECT_EQ(ctx.plugins.at("updater").at("pubkey").get<std::string>().size(), 152u);
    // The hash file is context data, not a served file.
    EXPECT_EQ(ctx.assets.count("/index.html"), 1u);
    // Two files went in, so a count of one proves the hash file was left out.
    EXPECT_EQ(ctx.assets.size(), 1u);
}

TEST(AppContext, ThePolicyOfIndexCarriesItsScriptHash) {
    AppContext ctx = context_with_page(R"({"/index.html": ["'sha256-AAAA'"]})");
    const std::string page = content_security_policy(ctx, "/index.html");
    // rfind from position 0 can match only at the start, so this is a prefix test. The prefix
    // stops inside img-src because sources from the build settings follow there.
    EXPECT_EQ(page.rfind("default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self' "
                         "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob: ",
                         0),
              0u)
        << page;
    EXPECT_NE(page.find("; frame-src 'none'; media-src 'self' blob:; object-src 'none'; "
                        "base-uri 'self'; form-action 'self'; frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(page.find("localhost"), std::string::npos);
    // This path has no entry in the hash map, so the semicolon must come straight after 'self'.
    const std::string other = content_security_policy(ctx, "/assets/index.js");
    EXPECT_NE(other.find("script-src 'self'; style-src"), std::string::npos);
}

TEST(AppContext, BuildSettingsFillThePolicyAndTheUpdater) {
    AppContext ctx = context_with_page("{}");
    const std::string page = content_security_policy(ctx, "/index.html");
    EXPECT_NE(
        page.find("img-src 'self' data: blob: https://cloud.pelmiran.app https://*.supabase.co; "
                  "connect-src 'self' http://127.0.0.1:* http://[::1]:* https://cloud.pelmiran.app "
                  "https://*.supabase.co "
                  "wss://*.supabase.co; frame-src"),
        std::string::npos)
        << page;
    EXPECT_EQ(page.find("@build-settings@"), std::string::npos);
    EXPECT_EQ(ctx.setting("PELMIRAN_CLOUD_ORIGIN"), "https://cloud.pelmiran.app");
    // An unknown name answers an empty string, not an error.
    EXPECT_EQ(ctx.setting("NO_SUCH_SETTING"), "");
    EXPECT_EQ(ctx.plugins.at("updater").at("endpoints"),
              Json::array({ctx.setting("PELMIRAN_UPDATE_MANIFEST_URL")}));

    // A setting's sources take the place of the mark, once each; without a mark they follow.
    static const std::string app = [] {
        for (const auto& f : embedded_app_config())
            if (f.path == "app.json") return std::string(f.data);
        return std::string();
    }();
    static const std::string permissions = R"({"capabilities": []})";
    // The third connect-src entry repeats the first, so three sources must come out as two, in
    // first-seen order.
    static const std::string settings =
        R"({"settings": {"X": "http://127.0.0.1:1"}, "csp": {"connect-src": ["http://127.0.0.1:1",
            "ws://127.0.0.1:1", "http://127.0.0.1:1"], "frame-src": ["http://127.0.0.1:1"]}})";
    EmbeddedFile config[] = {
        {"app.json", app}, {"permissions.json", permissions}, {"build_settings.json", settings}};
    // No page is embedded, yet the policy for /index.html can still be asked for.
    EmbeddedFile none[] = {{kScriptHashesFile, "{}"}};
    auto custom = build_generated_context(config, none);
    ASSERT_TRUE(custom.ok()) << custom.error();
    const std::string policy = content_security_policy(custom.value(), "/index.html");
    EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:* http://[::1]:* "
                          "http://127.0.0.1:1 ws://127.0.0.1:1;"),
              std::string::npos)
        << policy;
    // Browsers ignore 'none' when other sources stand beside it, so the appended origin takes
    // effect.
    EXPECT_NE(policy.find("frame-src 'none' http://127.0.0.1:1;"), std::string::npos) << policy;
}

TEST(AppContext, PluginCommandsPassOnlyWhenGrantedToTheWindowAndOrigin) {
    AppContext ctx = context_with_page("{}");
    // Sums the list sizes, so a command listed in two capabilities counts twice. Adding or
    // removing a grant changes the total.
    std::size_t granted = 0;
    for (const auto& cap : ctx.capabilities) granted += cap.commands.size();
    EXPECT_EQ(granted, 135u);
    // Rows one and four differ only in the local flag, and the last row's trailing space shows
    // that names must match exactly.
    struct Case {
        const char* window;
        const char* command;
        bool local;
        bool allowed;
    } cases[] = {
        {"main", "plugin:clipboard-manager|write_text", true, true},
        {"main", "plugin:dialog|open", true, true},
        {"main", "plugin:window|minimize", true, true},
        {"main", "plugin:clipboard-manager|write_text", false, false},
        {"second", "plugin:dialog|open", true, false},
        {"main", "plugin:fs|read_text_file", true, false},
        {"main", "plugin:clipboard-manager|read_text", true, false},
        {"main", "plugin:window|set_size", true, false},
        {"main", "plugin:os|hostname", true, false},
        {"main", "plugin:dialog|open ", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin_command_permitted(ctx, c.window, c.command, c.local), c.allowed)
            << c.window << " " << c.command;
}

TEST(AppContext, BrokenHashDataFailsTheBuild) {
    // Valid JSON of the wrong shape: an array is refused where the empty object of the other tests
    // is accepted.
    EmbeddedFile assets[] = {{kScriptHashesFile, "[1]"}};
    EXPECT_FALSE(build_generated_context(embedded_app_config(), assets).ok());
}

}  // namespace
}  // namespace pelmiran
