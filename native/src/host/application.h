#pragma once
// The desktop application on GTK 3 and WebKitGTK: start-up in its fixed order, the main window
// and its web view, the app scheme, the page bridge and the event loop.
#include <string>

namespace pelmiran::host {

// Does not return while the application runs. `--automation` enables WebDriver control (for
// end-to-end tests only).
int run_application(int argc, char** argv);

// True only in test-hook builds (pelmiran-e2e): each executable compiles its own answer
// (host/flavour/test_hooks.cpp), so the shared objects cannot turn test options on.
bool test_hook_build();

// Test-hook builds: every later signature verification of the process reads `text` as the trust
// bundle. Never reached in other builds of the test tree, which refuse the option that leads
// here; builds without test tooling do not define it.
#if PELMIRAN_TEST_TOOLING
void use_trust_bundle_for_tests(std::string text);
#endif

}  // namespace pelmiran::host
