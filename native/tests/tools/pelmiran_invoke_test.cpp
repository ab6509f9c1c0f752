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

// The desktop's documents folder (user-dirs.dirs) holds the default workspace, and the folders
// of earlier product names are looked for there; without one it is home/Documents. A process
// of its own for each case, since GLib reads the file once per process.
TEST(PelmiranInvoke, TheDefaultWorkspaceLivesInTheDesktopsDocumentsFolder) {
    struct Case {
        const char* user_dirs;  // nullptr: no user-dirs.dirs
        const char* legacy;     // a folder of an earlier name present beforehand, or nullptr
        const char* expected;   // below home
    } cases[] = {
        {nullptr, nullptr, "Documents/Pelmiran Workspace"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", nullptr, "Papers/Pelmiran Workspace"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "Dokumente/Ostrel Workspace", "Dokumente/Pelmiran Workspace"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", nullptr, "Documents/Pelmiran Workspace"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        if (c.user_dirs != nullptr) {
            fs::create_directories(dir / ".config");
            std::ofstream(dir / ".config/user-dirs.dirs") << c.user_dirs;
        }
        if (c.legacy != nullptr) {
            fs::create_directories(dir / c.legacy);
            std::ofstream(dir / c.legacy / "marker") << "kept";
        }
        auto out = run_invoke(dir, {{{"command", "get_default_workspace"}}}, "",
                              "env -u XDG_CONFIG_HOME -u USERPROFILE");
        ASSERT_EQ(out.size(), 1u);
        ASSERT_TRUE(fs::is_directory(dir / c.expected)) << c.expected;
        EXPECT_EQ(out[0], Json({{"ok", fs::canonical(dir / c.expected).string()}})) << c.expected;
        if (c.legacy != nullptr) {
            EXPECT_TRUE(fs::exists(dir / c.expected / "marker"));
            EXPECT_FALSE(fs::exists(dir / c.legacy));
        }
    }
}

}  // namespace
}  // namespace pelmiran
