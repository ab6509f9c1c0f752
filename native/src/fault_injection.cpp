#include "fault_injection.h"

#include <atomic>

namespace pelmiran {

namespace {
std::atomic<FaultHook> g_hook{nullptr};
}

void set_fault_hook(FaultHook hook) {
    g_hook.store(hook, std::memory_order_relaxed);
}

void fault_point(std::string_view point) {
    if (FaultHook hook = g_hook.load(std::memory_order_relaxed)) hook(point);
}

}  // namespace pelmiran
