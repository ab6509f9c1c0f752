#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

// Runs the headless runner on the given lines and answers its output lines.
std::vector<Json> run_invoke(const testing::TempDir& dir, const std::vector<Json>& lines) {
    {
        std::ofstream in(dir / "in.jsonl");
        for (const auto& l : lines) in << json_text(l) << "\n";
    }
    const std::string cmd =
        "HOME='" + dir.path().string() + "' '" PELMIRAN_BIN_DIR "/pelmiran-invoke' < '" +
        (dir / "in.jsonl").string() + "' > '" + (dir / "out.jsonl").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<Json> out;
    std::ifstream file(dir / "out.jsonl");
    for (std::string line; std::getline(file, line);) out.push_back(parse_json(line).value());
    return out;
}

TEST(PelmiranInvoke, RoutesThroughTheCommandTableAndKeepsWindowsApart) {
    testing::TempDir dir;
    fs::create_directories(dir / "a");
    const std::string a = fs::canonical(dir / "a").string();
    auto out = run_invoke(
        dir,
        {
            {{"command", "allow_workspace_path"}, {"args", {{"path", a}}}},
            {{"command", "allow_workspace_path"}, {"args", {{"path", a}}}, {"window", "second"}},
            {{"command", "get_default_workspace"}},
            {{"command", "allow_workspace_path"}},
            {{"command", "no_such_command"}, {"args", Json::object()}},
            {{"grant", a + "/picked.pdf"}, {"dialog", "save"}},
            {{"grant", ""}, {"dialog", "open"}},
            {{"destroyWindow", "main"}},
        });
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], Json({{"ok", a}}));
    EXPECT_EQ(out[1], Json({{"ok", a}}));
    EXPECT_EQ(out[2], Json({{"ok", fs::canonical(dir / "Documents/Pelmiran Workspace").string()}}));
    EXPECT_EQ(out[3], Json({{"error", "command allow_workspace_path missing required key path"}}));
    EXPECT_EQ(out[4], Json({{"error", "Command no_such_command not found"}}));
    EXPECT_EQ(out[5], Json({{"ok", nullptr}}));
    EXPECT_TRUE(out[6].contains("error"));
    EXPECT_EQ(out[7], Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace pelmiran
