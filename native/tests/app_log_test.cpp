/*
 * Checks the application log on disk and the choice of its default folder. One test fills a
 * temporary folder through both log_info and the spdlog logger registered as app_lib, then reads
 * the files back; the other sets XDG_STATE_HOME and HOME for the whole process and puts HOME back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <spdlog/spdlog.h>

#include "app_log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

TEST(AppLog, LinesBeginWithTheProductAndFilesStayUnderTheLimit) {
    testing::TempDir dir;
    ASSERT_TRUE(init_app_logging(dir.path(), "Pelmiran").ok());
    // With its prefix a line takes at least 62 characters, so the two loops write over 120,000 of
    // them, enough to spill into a second file.
    for (int i = 0; i < 1000; ++i) log_info("Authorized workspace directory for this session: /w");
    // Lines other parts write straight to the application's logger carry the prefix too.
    for (int i = 0; i < 1000; ++i)
        spdlog::get("app_lib")->error("Authorized workspace directory for this session: /w");
    init_stderr_logging();

    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++files;
        EXPECT_LE(fs::file_size(entry.path()), kLogFileMaxBytes) << entry.path();
        std::ifstream in(entry.path());
        // rfind from position 0 can match just at the start of the line, which makes this a prefix
        // test.
        for (std::string line; std::getline(in, line);)
            ASSERT_EQ(
                line.rfind("[Pelmiran] Authorized workspace directory for this session: /w", 0), 0u)
                << line;
    }
    EXPECT_GT(files, 1u);
    // The file being written comes on top of the kept ones.
    EXPECT_LE(files, kLogFilesKept + 1);
}

TEST(AppLog, TheFolderFollowsXdgStateHome) {
    ::setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(default_log_folder("com.veyrun.desk.pro").value(), "/state/com.veyrun.desk.pro/logs");
    // A relative value is ignored, as the XDG rules say: the folder below $HOME is taken.
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("HOME", "/home/advocate", 1);
    ::setenv("XDG_STATE_HOME", "state", 1);
    EXPECT_EQ(default_log_folder("com.veyrun.desk.pro").value(),
              "/home/advocate/.local/state/com.veyrun.desk.pro/logs");
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace pelmiran
