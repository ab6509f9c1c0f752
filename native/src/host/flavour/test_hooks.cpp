// Compiled once into each executable, with PELMIRAN_TEST_HOOK_BUILD set by its own target:
// 1 for pelmiran-e2e, 0 for pelmiran. The host objects they share ask test_hook_build().
#include "host/application.h"

#include <cstdlib>

#if PELMIRAN_TEST_HOOK_BUILD
#include "repositories/controlled_drafting/trust_bundle.h"
#endif

#ifndef PELMIRAN_TEST_HOOK_BUILD
#error "PELMIRAN_TEST_HOOK_BUILD must be defined by the executable's target"
#endif

namespace pelmiran::host {

bool test_hook_build() {
    return PELMIRAN_TEST_HOOK_BUILD != 0;
}

// Only pelmiran-e2e links the trust bundle's test variant (cmake/parts/trust_bundle.cmake). A
// build without test tooling has no caller, and not even the name: the executable a user runs
// must not carry it.
#if PELMIRAN_TEST_TOOLING
void use_trust_bundle_for_tests(std::string text) {
#if PELMIRAN_TEST_HOOK_BUILD
    controlled_drafting::set_trust_bundle_text_for_tests(std::move(text));
#else
    (void)text;
    std::abort();
#endif
}
#endif

}  // namespace pelmiran::host
