#pragma once
// The application's own command-line options. Everything else on the line is left alone: GTK
// reads its options itself and deep links are picked out by scheme (deep_links.h).
//
// Test-hook builds (pelmiran-e2e, never installed) also take "--runtime-settings FILE": a JSON
// object of the page's AI settings, read once at start and handed to the page in place of the
// values built in, so keys made by a test at run time are trusted without being built in.
// They also take "--trust-bundle FILE": the file's bytes stand in for the built-in trust bundle
// for the life of the process (read once at start, parsed at every verification).
// Every other build refuses the test options with its usage line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace pelmiran {

struct LaunchOptions {
    bool automation = false;
    std::optional<std::string> runtime_settings_file;
    std::optional<std::string> trust_bundle_file;
};

// The names a runtime settings file may set, in the page's order.
const std::vector<std::string_view>& runtime_setting_names();

// The usage line of this build ("usage: pelmiran ...").
std::string launch_usage(std::string_view program, bool test_hooks);

// Reads the options in `args` (without the program name). A test option in a build without
// test hooks, a test option given twice, or one without its value answers the usage line.
Result<LaunchOptions> parse_launch_options(const std::vector<std::string>& args,
                                           std::string_view program, bool test_hooks);

// Reads a runtime settings file: a regular file of at most 1 MiB holding a JSON object whose
// members are runtime setting names with text values. Answers the object.
Result<Json> read_runtime_settings(const std::string& path);

}  // namespace pelmiran
