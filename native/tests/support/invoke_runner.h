#pragma once
// Drives the headless command runner: writes the lines to its standard input, waits for it
// and answers its output lines, one per input line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

// The runner's output lines as written, for input text given whole (malformed lines too).
// `env` is put in front of the command line as given (for example "XDG_CONFIG_HOME=/x").
inline std::vector<std::string> run_invoke_text(const TempDir& dir, const std::string& input,
                                                const std::string& flags = "",
                                                const std::string& env = "") {
    std::ofstream(dir / "in.jsonl", std::ios::binary) << input;
    const std::string cmd = env + " HOME='" + dir.path().string() +
                            "' '" PELMIRAN_BIN_DIR "/pelmiran-invoke' " + flags + " < '" +
                            (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> out;
    std::ifstream file(dir / "out.jsonl");
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return out;
}

inline std::vector<Json> run_invoke(const TempDir& dir, const std::vector<Json>& lines,
                                    const std::string& flags = "", const std::string& env = "") {
    std::string input;
    for (const auto& l : lines) input += json_text(l) + "\n";
    std::vector<Json> out;
    for (const auto& line : run_invoke_text(dir, input, flags, env))
        out.push_back(parse_json(line).value());
    return out;
}

}  // namespace pelmiran::testing
