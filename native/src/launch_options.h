#pragma once
// The application's own command-line options. GTK takes its own options off the line first;
// any other option answers the usage line, and every other argument is left alone (deep links
// are picked out by scheme, deep_links.h).
//
// The test options exist only in trees built with PELMIRAN_TEST_TOOLING (the test tree; never in
// a build a user runs or installs, where not even their names are compiled in). There, every
// executable takes "--automation" (WebDriver control), and the test-hook executable
// (pelmiran-e2e, never installed) also takes "--runtime-settings FILE": a JSON
// object of the page's AI settings, read once at start and handed to the page in place of the
// values built in, so keys made by a test at run time are trusted without being built in.
// They also take "--trust-bundle FILE": the file's bytes stand in for the built-in trust bundle
// for the life of the process (read once at start, parsed at every verification).
// Every other executable refuses the test options with its usage line. Every build takes
// "--background" (start in the tray, no window), which the login autostart entry passes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

struct LaunchOptions {
    bool automation = false;
    // "--background": start in the tray without showing the window (the login autostart).
    bool background = false;
    std::optional<std::string> runtime_settings_file;
    std::optional<std::string> trust_bundle_file;
};

// The names a runtime settings file may set, in the page's order.
const std::vector<std::string_view>& runtime_setting_names();

// The usage line of this build ("usage: pelmiran ...").
std::string launch_usage(std::string_view program, bool test_hooks);

// Reads the options in `args` (without the program name, GTK's options already taken off). An
// option this executable does not have, a test option given twice, or one without its value
// answers the usage line.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args,
                                           std::string_view program, bool test_hooks);

// Reads a runtime settings file: a regular file of at most 1 MiB holding a JSON object whose
// members are runtime setting names with text values. Answers the object.
Result<Json> read_runtime_settings(const std::string& path);

}  // namespace pelmiran
