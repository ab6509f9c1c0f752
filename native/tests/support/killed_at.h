#pragma once
// The kill fault of the crash tests: a child process that dies where a crash point says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace pelmiran::testing {

// Runs `work` in a child process that kills itself with SIGKILL when it reaches the named
// crash point. Answers true when the child died there. The caller closes its own connections
// first: none may cross the fork.
inline bool killed_at(std::string_view point, const std::function<void()>& work) {
    const std::string name(point);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("PELMIRAN_CRASH_AT", name.c_str(), 1);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace pelmiran::testing
