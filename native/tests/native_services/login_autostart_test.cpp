// The login autostart entry in a temporary configuration folder: written with the quoted
// executable and --background, read back, removed; a link or a folder in its place is never
// replaced or removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "native_services/login_autostart.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

struct ConfigHome {
    testing::TempDir dir;
    std::string saved;
    bool had = false;
    ConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            had = true;
            saved = old;
        }
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        set_autostart_identity(
            {"in.pelmiran.workstation", "Pelmiran", "/opt/Pel $miran/bin/pelmiran"});
    }
    ~ConfigHome() {
        if (had)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::path entry() const { return dir / "autostart" / "in.pelmiran.workstation.desktop"; }
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LoginAutostart, WritesReadsAndRemovesTheEntry) {
    ConfigHome home;
    EXPECT_EQ(autostart_entry_path("in.pelmiran.workstation"), home.entry());
    EXPECT_FALSE(login_autostart_enabled().value());
    ASSERT_TRUE(set_login_autostart(true).ok());
    const std::string text = read(home.entry());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Pelmiran\n"), std::string::npos);
    // Quoted for Exec, then its backslashes doubled as the file's string value asks.
    EXPECT_NE(text.find("Exec=\"/opt/Pel \\\\$miran/bin/pelmiran\" --background\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(login_autostart_enabled().value());
    ASSERT_TRUE(set_login_autostart(true).ok());  // again: the same entry, no second file
    EXPECT_EQ(std::distance(fs::directory_iterator(home.dir / "autostart"), {}), 1);
    ASSERT_TRUE(set_login_autostart(false).ok());
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_TRUE(set_login_autostart(false).ok());
    EXPECT_FALSE(login_autostart_enabled().value());
}

TEST(LoginAutostart, NeverReplacesWhatIsNotARegularFile) {
    ConfigHome home;
    fs::create_directories(home.dir / "autostart");
    const fs::path target = home.dir / "elsewhere.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, home.entry());
    EXPECT_FALSE(set_login_autostart(true).ok());
    EXPECT_FALSE(set_login_autostart(false).ok());
    EXPECT_FALSE(login_autostart_enabled().ok());
    EXPECT_EQ(read(target), "keep");
    EXPECT_TRUE(fs::is_symlink(home.entry()));
}

}  // namespace
}  // namespace pelmiran
