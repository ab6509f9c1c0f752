#pragma once
// The independent half of a benchmark: the public `sqlcipher` shell, in a process of its own
// that never loads this application's opener, keyed with the workspace's raw key and running
// the same SQL on the same database file. Its own timer times each line of the script, so the
// child's start and keying are not counted; a line holds several repetitions of the work (the
// timer shows milliseconds), and each line becomes one iteration of the benchmark, in
// milliseconds per repetition.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_workspace.h"
#include "workspace/identity.h"
#include "workspace/keys.h"

extern char** environ;

namespace pelmiran {

struct ShellRun {
    std::string setup;  // run once, untimed, after keying (with the answers discarded)
    // The timed work: line(i) is repetition i of one unit of work (several statements may
    // follow one another; all on one line, since the shell times a line as a whole).
    std::function<std::string(int)> repetition;
    int repetitions_per_line = 10;
    int lines = 10;
};

inline std::string bench_workspace_key_hex(BenchWorkspace& w) {
    auto key = load_workspace_key(bench_key_store(), w.folder);
    if (!key.ok() || !key.value()) std::abort();
    return *key.value();
}

// Runs the script in the sqlcipher shell and answers the "Run Time: real" figures of its timed
// lines in seconds, or nothing when the shell is missing or failed.
inline std::optional<std::vector<double>> sqlcipher_shell_line_seconds(
    const std::filesystem::path& database, const std::string& key_hex, const ShellRun& run) {
    std::string dir_template =
        (std::filesystem::temp_directory_path() / "pelmiran-shell-XXXXXX").string();
    if (!::mkdtemp(dir_template.data())) return std::nullopt;
    const std::filesystem::path dir = dir_template;
    const std::filesystem::path script = dir / "script.sql";
    const std::filesystem::path out = dir / "out.txt";
    {
        std::ofstream s(script);
        // The workspace's raw key, as the opener hands it to SQLCipher; memory wiping left at
        // the shell's own default (off), the same as the opener's.
        s << "PRAGMA key = \"x'" << key_hex << "'\";\n";
        s << "PRAGMA foreign_keys = ON;\nPRAGMA synchronous = NORMAL;\nPRAGMA temp_store = "
             "MEMORY;\nPRAGMA busy_timeout = 10000;\n";
        s << ".output /dev/null\n";
        if (!run.setup.empty()) s << run.setup << "\n";
        int rep = 0;
        auto line = [&] {
            std::string text;
            for (int r = 0; r < run.repetitions_per_line; ++r) text += run.repetition(rep++);
            return text;
        };
        s << line() << "\n";  // warms the page cache, untimed
        s << ".timer on\n";
        for (int l = 0; l < run.lines; ++l) s << line() << "\n";
        s << ".timer off\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string db_path = database.string();
    char* argv[] = {const_cast<char*>("sqlcipher"), const_cast<char*>("-bail"),
                    const_cast<char*>(db_path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlcipher", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    std::vector<double> seconds;
    std::ifstream o(out);
    for (std::string text; std::getline(o, text);) {
        const auto at = text.find("Run Time: real ");
        if (at != std::string::npos)
            seconds.push_back(std::stod(text.substr(at + 15)));
        else if (!ok)
            std::fprintf(stderr, "sqlcipher: %s\n", text.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok || seconds.size() != static_cast<std::size_t>(run.lines)) return std::nullopt;
    return seconds;
}

// One benchmark iteration per timed line, each in seconds per repetition (manual time).
inline void run_in_sqlcipher_shell(benchmark::State& st, const std::filesystem::path& database,
                                   const std::string& key_hex, const ShellRun& run) {
    auto seconds = sqlcipher_shell_line_seconds(database, key_hex, run);
    if (!seconds) {
        st.SkipWithError("the sqlcipher shell is missing or failed");
        for (auto _ : st) {
        }
        return;
    }
    std::size_t i = 0;
    for (auto _ : st)
        st.SetIterationTime((*seconds)[i++ % seconds->size()] / run.repetitions_per_line);
}

inline void run_in_sqlcipher_shell(benchmark::State& st, BenchWorkspace& w, const ShellRun& run) {
    run_in_sqlcipher_shell(st, std::filesystem::path(w.folder) / kWorkspaceDatabaseName,
                           bench_workspace_key_hex(w), run);
}

// A statement text with ?N parameters replaced by SQL literals, for the shell's script.
inline std::string sql_literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

inline std::string with_bound_texts(std::string sql, const std::vector<std::string>& bound) {
    for (std::size_t i = bound.size(); i-- > 0;) {
        const std::string name = "?" + std::to_string(i + 1);
        for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at)) {
            // ?1 must not match the start of ?10.
            const std::size_t end = at + name.size();
            if (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) {
                at = end;
                continue;
            }
            const std::string literal = sql_literal(bound[i]);
            sql.replace(at, name.size(), literal);
            at += literal.size();
        }
    }
    // One line of the script: the shell times what a line holds.
    for (char& c : sql)
        if (c == '\n') c = ' ';
    return sql + ";";
}

}  // namespace pelmiran
