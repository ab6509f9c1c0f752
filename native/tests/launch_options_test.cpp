/*
 * Checks how the program's command line is read and how a settings file named on it is loaded.
 * Options that name files are accepted only when the caller says the build has test hooks;
 * otherwise the answer is that build's usage line. The settings reader is tested on its own with
 * files written to a temporary folder, and each refusal must name the path and the reason.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "launch_options.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchOptions, TestOptionsOnlyInTestHookBuilds) {
    // The link after the option is accepted along with it, and the file option that was not given
    // stays unset.
    auto plain = parse_launch_options({"--automation", "veyrun-workstation://auth?code=1"},
                                      "pelmiran", false);
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain->automation);
    EXPECT_FALSE(plain->runtime_settings_file);

    auto hooked = parse_launch_options({"--runtime-settings", "/tmp/s.json", "--automation"},
                                       "pelmiran-e2e", true);
    ASSERT_TRUE(hooked.ok());
    EXPECT_EQ(hooked->runtime_settings_file, "/tmp/s.json");
    EXPECT_TRUE(hooked->automation);
    EXPECT_FALSE(hooked->trust_bundle_file);
    auto bundle = parse_launch_options({"--trust-bundle", "/tmp/b.json"}, "pelmiran-e2e", true);
    ASSERT_TRUE(bundle.ok());
    EXPECT_EQ(bundle->trust_bundle_file, "/tmp/b.json");

    const std::string usage = "usage: pelmiran [--automation] [--background] [LINK...]";
    const std::string hooked_usage =
        "usage: pelmiran-e2e [--automation] [--runtime-settings FILE] [--trust-bundle FILE] "
        "[--background] [LINK...]";
    // The flag beside each list says whether the build has test hooks. Without them even a
    // well-formed file option is refused; with them a missing or empty value, the "=" form and a
    // repeated option are.
    const std::vector<std::pair<Args, bool>> refused = {
        {{"--runtime-settings", "/tmp/s.json"}, false},
        {{"--runtime-settings=/tmp/s.json"}, false},
        {{"--trust-bundle", "/tmp/b.json"}, false},
        {{"--trust-bundle=/tmp/b.json"}, true},
        {{"--trust-bundle"}, true},
        {{"--trust-bundle", "a", "--trust-bundle", "b"}, true},
        {{"--runtime-settings"}, true},
        {{"--runtime-settings", ""}, true},
        {{"--runtime-settings=/tmp/s.json"}, true},
        {{"--runtime-settings", "a", "--runtime-settings", "b"}, true},
    };
    for (const auto& [args, hooks] : refused) {
        auto answer = parse_launch_options(args, hooks ? "pelmiran-e2e" : "pelmiran", hooks);
        ASSERT_FALSE(answer.ok()) << args[0];
        // The error is the whole usage line and gives no reason, and the two builds differ in it:
        // the plain one does not list the file options.
        EXPECT_EQ(answer.error(), hooks ? hooked_usage : usage) << args[0];
    }
    // Options that only start alike, and any other option, are refused as unknown (GTK has
    // taken its own off the line before); links and other arguments are left alone.
    for (const auto& unknown : {"--runtime-settingsx", "--trust-bundles", "-x", "--help"}) {
        for (bool hooks : {false, true}) {
            auto answer =
                parse_launch_options({unknown}, hooks ? "pelmiran-e2e" : "pelmiran", hooks);
            ASSERT_FALSE(answer.ok()) << unknown;
            EXPECT_EQ(answer.error(), hooks ? hooked_usage : usage) << unknown;
        }
    }
    // Arguments without a leading dash are not checked, so a plain file name passes as well as a
    // link.
    EXPECT_TRUE(
        parse_launch_options({"veyrun-workstation://x", "notes.txt"}, "pelmiran", false).ok());
    // The login autostart's flag is no test option: every build takes it.
    for (bool hooks : {false, true}) {
        auto background = parse_launch_options({"--background"}, "pelmiran", hooks);
        ASSERT_TRUE(background.ok());
        EXPECT_TRUE(background->background);
    }
    // An empty command line is valid and leaves the flag off.
    EXPECT_FALSE(parse_launch_options({}, "pelmiran", false)->background);
}

TEST(LaunchOptions, RuntimeSettingsFileIsAnObjectOfKnownTexts) {
    testing::TempDir dir;
    // Returns the path so that a file can be written in the middle of a table entry. The stream is
    // a temporary, closed at the end of its statement, so the text is on disk before the path is
    // used.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    // The first value is a text that happens to hold JSON, and it comes back unparsed. An empty
    // text is also a value and counts towards the three.
    auto good = read_runtime_settings(write(
        "good.json",
        R"({"MATTER_INTELLIGENCE_RECEIPT_KEYS":"[{\"issuer\":\"i\"}]","RUNTIME_PROVIDER_CLASS":"managed",)"
        R"("CONTROLLED_DRAFTING_CONFIGURATION":""})"));
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->at("MATTER_INTELLIGENCE_RECEIPT_KEYS"), "[{\"issuer\":\"i\"}]");
    EXPECT_EQ(good->size(), 3u);

    ::mkfifo((dir / "fifo").c_str(), 0600);
    // Each text is a fragment to be found in the error. Opening the FIFO for reading could wait
    // for a writer that never comes, so it has to be refused without blocking. The array in
    // keys.json is refused where the same content as a text is accepted above. The "a" run in
    // big.json is exactly 1 MiB, so the member name and punctuation around it take the file over
    // the limit.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {(dir / "missing.json").string(), "No such file"},
        {(dir / "fifo").string(), "not a regular file"},
        {dir.path().string(), "not a regular file"},
        {write("list.json", "[]"), "not a JSON object"},
        {write("bad.json", "{\"RUNTIME_PROVIDER_CLASS\":"), "runtime settings"},
        {write("unknown.json", R"({"CLOUD_RUNTIME_URL":"https://x"})"),
         "unknown setting CLOUD_RUNTIME_URL"},
        {write("number.json", R"({"RUNTIME_PROVIDER_CLASS":1})"),
         "RUNTIME_PROVIDER_CLASS is not a text"},
        {write("keys.json", R"({"MATTER_INTELLIGENCE_RECEIPT_KEYS":[]})"), "is not a text"},
        {write("nul.json", std::string("{}\0{\"x\":1}", 10)), "NUL"},
        {write("big.json",
               "{\"RUNTIME_PROVIDER_CLASS\":\"" + std::string(1024 * 1024, 'a') + "\"}"),
         "larger than 1 MiB"},
    };
    for (const auto& [path, text] : refused) {
        auto answer = read_runtime_settings(path);
        ASSERT_FALSE(answer.ok()) << path;
        EXPECT_NE(answer.error().find(text), std::string::npos) << answer.error();
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // error begins with the file's path.
        EXPECT_EQ(answer.error().rfind("runtime settings " + path + ": ", 0), 0u) << answer.error();
    }
}

}  // namespace
}  // namespace pelmiran
