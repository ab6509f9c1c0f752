#include "fs_util/crash_points.h"

#include <csignal>
#include <cstdlib>

namespace pelmiran {

#ifdef PELMIRAN_CRASH_POINTS
void crash_point(std::string_view step) {
    const char* wanted = std::getenv("PELMIRAN_CRASH_AT");
    if (wanted != nullptr && step == wanted) ::raise(SIGKILL);
}
bool crash_points_enabled() {
    return true;
}
#else
bool crash_points_enabled() {
    return false;
}
#endif

}  // namespace pelmiran
