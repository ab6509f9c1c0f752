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

inline std::vector<Json> run_invoke(const TempDir& dir, const std::vector<Json>& lines,
                                    const std::string& flags = "") {
    {
        std::ofstream in(dir / "in.jsonl");
        for (const auto& l : lines) in << json_text(l) << "\n";
    }
    const std::string cmd = "HOME='" + dir.path().string() + "' '" PELMIRAN_BIN_DIR "/pelmiran-invoke' " + flags +
                            " < '" + (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<Json> out;
    std::ifstream file(dir / "out.jsonl");
    for (std::string line; std::getline(file, line);) out.push_back(parse_json(line).value());
    return out;
}

}  // namespace pelmiran::testing
