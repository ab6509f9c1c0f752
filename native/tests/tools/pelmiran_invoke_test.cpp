#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "support/invoke_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using testing::run_invoke;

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
