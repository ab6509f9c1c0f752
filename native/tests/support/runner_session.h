#pragma once
// One headless runner process fed one line at a time, so a test can look at the workspace,
// at the process (its pid, its record locks) or at a second runner between calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"

namespace pelmiran::testing {

class RunnerSession {
  public:
    // `memory_keystore`: workspace keys live in the process (one process per workspace);
    // without it the runner uses the session's Secret Service, so several runners share keys.
    // `trust_bundle`, when given, is passed as --trust-bundle (test-hook builds only); `extra`
    // are further options (--manual-document-jobs).
    explicit RunnerSession(const std::filesystem::path& home, bool memory_keystore = true,
                           const std::string& trust_bundle = "",
                           const std::vector<std::string>& extra = {}) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::setenv("HOME", home.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>("pelmiran-invoke")};
            if (memory_keystore) argv.push_back(const_cast<char*>("--memory-keystore"));
            if (!trust_bundle.empty()) {
                argv.push_back(const_cast<char*>("--trust-bundle"));
                argv.push_back(const_cast<char*>(trust_bundle.c_str()));
            }
            for (const std::string& option : extra)
                argv.push_back(const_cast<char*>(option.c_str()));
            argv.push_back(nullptr);
            ::execv(PELMIRAN_BIN_DIR "/pelmiran-invoke", argv.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_fd_ = from_child[0];
    }
    ~RunnerSession() {
        if (in_) std::fclose(in_);
        ::close(out_fd_);
        if (pid_ > 0) {
            int status = 0;
            if (!killed_) ::waitpid(pid_, &status, 0);
        }
    }
    RunnerSession(const RunnerSession&) = delete;
    RunnerSession& operator=(const RunnerSession&) = delete;

    pid_t pid() const { return pid_; }

    // Writes the line as it is (a raw text, possibly malformed) and answers the reply line.
    // A runner that has not answered after `patience_ms` is taken for hung: the call throws
    // (a hang detector, not a speed check; the bound is far above any real answer time).
    std::string call_raw(const std::string& line, int patience_ms = 60000) {
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), in_);
        std::fflush(in_);
        for (;;) {
            std::string answer = read_line(patience_ms);
            if (answer.rfind("{\"event\"", 0) != 0) return answer;
            events_.push_back(std::move(answer));
        }
    }
    // The next event line the runner printed ({"event","payload"}), in order, waiting for one
    // when none is held; throws when none comes within `patience_ms` (a hang detector).
    Json next_event(int patience_ms = 120000) {
        while (events_.empty()) {
            std::string line = read_line(patience_ms);
            if (line.rfind("{\"event\"", 0) == 0) {
                events_.push_back(std::move(line));
            } else {
                throw std::runtime_error("the runner answered a call nobody made: " + line);
            }
        }
        auto parsed = parse_json(events_.front());
        events_.pop_front();
        return parsed.ok() ? parsed.value() : Json("unreadable event");
    }
    std::string call_text(const Json& line, int patience_ms = 60000) {
        return call_raw(json_text(line), patience_ms);
    }
    Json call(const Json& line, int patience_ms = 60000) {
        auto parsed = parse_json(call_text(line, patience_ms));
        return parsed.ok() ? parsed.value() : Json("unreadable answer");
    }

    // Kills the process dead, as a crash would, and reaps it.
    void kill() {
        if (pid_ <= 0 || killed_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        killed_ = true;
    }

  private:
    std::string read_line(int patience_ms) {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{out_fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, patience_ms);
            if (ready == 0) throw std::runtime_error("the runner did not answer: it hangs");
            if (ready < 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the runner ended without answering");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    int out_fd_ = -1;
    std::string buffer_;
    std::deque<std::string> events_;
    bool killed_ = false;
};

// Whether the process holds a POSIX record lock on the file (from /proc/locks, by inode).
inline bool holds_record_lock(pid_t pid, const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        // "1: POSIX  ADVISORY  READ 1234 fe:00:5678 1073741826 1073742335"
        if (line.find("POSIX") == std::string::npos) continue;
        std::size_t pos = 0;
        std::string fields[8];
        std::istringstream words(line);
        while (pos < 8 && words >> fields[pos]) ++pos;
        if (pos < 6) continue;
        // A lock some other process is waiting for carries "->" in front of it.
        const int shift = fields[1] == "->" ? 1 : 0;
        const std::string& owner = fields[4 + shift];
        const std::string& id = fields[5 + shift];
        if (owner == std::to_string(pid) && id.size() > inode.size() &&
            id.compare(id.size() - inode.size(), inode.size(), inode) == 0)
            return true;
    }
    return false;
}

}  // namespace pelmiran::testing
