#include "document_foundation/confined_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_util/posix_file.h"

namespace pelmiran::document_foundation {

namespace {

using Answer = Result<std::string, ChildFailure>;

Answer failure(ChildFailure::Kind kind, int code, std::string message) {
    return Answer(ChildFailure{kind, code, std::move(message)});
}

void set_limit(int resource, std::uint64_t value) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    (void)::setrlimit(resource, &limit);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_child(char* const* argv, char* const* envp, int input_fd, int out_fd,
                               int err_fd, int extra_fd, const ChildLimits& limits) {
    // The second input is moved out of the way of the three standard descriptors first.
    const int extra = extra_fd >= 0 ? ::fcntl(extra_fd, F_DUPFD, 10) : -1;
    if (extra_fd >= 0 && extra < 0) ::_exit(127);
    if (::dup2(input_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    if (extra >= 0 && ::dup2(extra, 3) < 0) ::_exit(127);
    // Nothing else of the application reaches the child: no database, no socket, no key.
    ::syscall(SYS_close_range, extra >= 0 ? 4U : 3U, ~0U, 0U);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    set_limit(RLIMIT_AS, limits.address_space_bytes);
    set_limit(RLIMIT_CPU, limits.cpu_seconds);
    set_limit(RLIMIT_FSIZE, 0);  // it may write its pipes, never a file
    set_limit(RLIMIT_CORE, 0);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

std::string tail_of(const std::string& text) {
    constexpr std::size_t kTail = 400;
    return text.size() <= kTail ? text : text.substr(text.size() - kTail);
}

}  // namespace

Result<std::string, ChildFailure> run_confined(
    const std::vector<std::string>& argv, int input_fd, const ChildLimits& limits,
    const std::function<void(const std::string&)>& on_line, const std::function<bool()>& cancelled,
    const ChildStreams& streams) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return failure(ChildFailure::Kind::Start, 0, "the helper program has no absolute path");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A fixed environment: the helpers need no setting of the application's.
    static char env_path[] = "PATH=/usr/bin:/bin";
    static char env_lang[] = "LC_ALL=C.UTF-8";
    static char env_home[] = "HOME=/nonexistent";
    static char env_omp[] = "OMP_THREAD_LIMIT=1";
    char* envp[] = {env_path, env_lang, env_home, env_omp, nullptr};

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return failure(ChildFailure::Kind::Start, errno, os_error(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return failure(ChildFailure::Kind::Start, e, os_error(e));
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        become_child(args.data(), envp, input_fd, out_pipe[1], err_pipe[1], streams.extra_input_fd,
                     limits);
    const int fork_errno = errno;
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    FileDescriptor out(out_pipe[0]);
    FileDescriptor err(err_pipe[0]);
    if (pid < 0) return failure(ChildFailure::Kind::Start, fork_errno, os_error(fork_errno));

    std::string output;
    std::string errors;
    std::string line;
    bool out_open = true, err_open = true, too_large = false, was_cancelled = false;
    bool refused = false;
    std::uint64_t output_size = 0;
    const auto deadline = std::chrono::steady_clock::now() + limits.wall_clock;
    bool timed_out = false;
    char buffer[65536];
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (cancelled && cancelled()) {
            was_cancelled = true;
            break;
        }
        pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        if (!out_open) fds[0].fd = -1;
        if (!err_open) fds[1].fd = -1;
        // Woken at least twice a second to ask about cancelling.
        const int wait = static_cast<int>(std::min<long long>(left.count(), 500));
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
            if (n <= 0) {
                out_open = false;
            } else if (output_size + static_cast<std::uint64_t>(n) > limits.output_bytes) {
                too_large = true;
                break;
            } else if (streams.on_output) {
                output_size += static_cast<std::uint64_t>(n);
                if (!streams.on_output(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    refused = true;
                    break;
                }
            } else {
                output_size += static_cast<std::uint64_t>(n);
                output.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(err.get(), buffer, sizeof buffer);
            if (n <= 0) {
                err_open = false;
            } else {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] == '\n') {
                        if (on_line) on_line(line);
                        errors = tail_of(errors + line + "\n");
                        line.clear();
                    } else if (line.size() < 4096) {
                        line += buffer[i];
                    }
                }
            }
        }
    }
    const bool stopped_early = timed_out || was_cancelled || too_large || refused;
    if (stopped_early) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return failure(ChildFailure::Kind::TimedOut, 0, tail_of(errors));
    if (was_cancelled) return failure(ChildFailure::Kind::Cancelled, 0, {});
    if (too_large) return failure(ChildFailure::Kind::OutputTooLarge, 0, {});
    if (refused) return failure(ChildFailure::Kind::OutputRefused, 0, {});
    if (WIFSIGNALED(status))
        return failure(ChildFailure::Kind::Killed, WTERMSIG(status), tail_of(errors + line));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure(ChildFailure::Kind::Exited, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                       tail_of(errors + line));
    return output;
}

}  // namespace pelmiran::document_foundation
