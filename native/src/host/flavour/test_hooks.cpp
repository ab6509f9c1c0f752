// Compiled once into each executable, with PELMIRAN_TEST_HOOK_BUILD set by its own target:
// 1 for pelmiran-e2e, 0 for pelmiran. The host objects they share ask test_hook_build().
#include "host/application.h"

#ifndef PELMIRAN_TEST_HOOK_BUILD
#error "PELMIRAN_TEST_HOOK_BUILD must be defined by the executable's target"
#endif

namespace pelmiran::host {

bool test_hook_build() {
    return PELMIRAN_TEST_HOOK_BUILD != 0;
}

}  // namespace pelmiran::host
