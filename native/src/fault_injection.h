#pragma once
// Named points inside the multi-step file roads (plaintext conversion, restore scheduling
// and activation). Tests install a hook that ends the process at a chosen point to prove that
// the next opening resumes or rolls back; the application never installs one, so a point
// costs one relaxed load.
#include <string_view>

namespace pelmiran {

using FaultHook = void (*)(std::string_view point);

void set_fault_hook(FaultHook hook);
void fault_point(std::string_view point);

}  // namespace pelmiran
