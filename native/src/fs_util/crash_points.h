#pragma once
// Named steps of the durable file roads at which a test build can stop the process dead.
// A test sets PELMIRAN_CRASH_AT to a step name in a child process; when that child reaches
// the step it kills itself with SIGKILL, leaving files and database exactly as a crash
// would. The test then reopens the workspace and checks that recovery settles everything.
// Builds other than Debug compile the points to nothing and ignore the variable.
#include <string_view>

namespace pelmiran {

void crash_point(std::string_view step);

// Whether this build honours PELMIRAN_CRASH_AT (tests of crash recovery skip otherwise).
bool crash_points_enabled();

}  // namespace pelmiran
