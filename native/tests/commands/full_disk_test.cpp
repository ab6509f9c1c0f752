// A workspace on a small disk that fills up while repository commands run: each refused write
// answers STORAGE_FULL in words, nothing acknowledged is lost, and once space is freed the next
// command works. The disk is a 30 MiB tmpfs of the test's own, which needs root (CI runs so).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "db/storage_failure.h"
#include "json/json.h"
#include "support/runner_workspace.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

class FullDisk : public testing::RunnerWorkspace {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "ws");
        if (::mount("tmpfs", (dir / "ws").c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=30m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); this test needs root";
        }
        mounted = true;
        testing::RunnerWorkspace::SetUp();
    }
    void TearDown() override {
        runner.reset();  // its files on the small disk are closed before it goes
        if (mounted && ::umount2((dir / "ws").c_str(), 0) != 0)
            (void)::umount2((dir / "ws").c_str(), MNT_DETACH);
    }

    // Writes a file until the disk refuses another byte.
    void fill_disk() {
        const fs::path filler = fs::path(ws) / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(1 << 16, 'x');
        for (std::size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) {
                ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
                size /= 2;
            }
        }
        ::close(fd);
    }

    bool mounted = false;
};

TEST_F(FullDisk, RefusedWritesSayTheDiskIsFullAndNothingAcknowledgedIsLost) {
    ASSERT_EQ(send({{"type", "matterCreate"}, {"id", "m1"}, {"name", "State v. Rao"}}, "m1"), "ok")
        << last.dump();
    const std::string long_text(3000, 'p');
    int acknowledged = 0, refused = 0;
    auto add_entry = [&](int i) {
        const std::string id = "c" + std::to_string(i);
        const std::string answer = send({{"type", "chronologyAdd"},
                                         {"id", id},
                                         {"matter_id", "m1"},
                                         {"date", "2024-03-01"},
                                         {"event", "Hearing " + std::to_string(i) + long_text},
                                         {"source_reference", ""}},
                                        id);
        if (answer == "ok") {
            ++acknowledged;
            return;
        }
        ++refused;
        EXPECT_EQ(last,
                  Json({{"error",
                         {{"code", "STORAGE_FULL"}, {"message", std::string(kStorageFullText)}}}}));
    };
    for (int i = 0; i < 20; ++i) add_entry(i);
    ASSERT_EQ(refused, 0);
    ASSERT_NO_FATAL_FAILURE(fill_disk());
    for (int i = 20; i < 80; ++i) add_entry(i);
    EXPECT_GT(refused, 0);

    std::error_code ec;
    fs::remove(fs::path(ws) / "filler", ec);
    ASSERT_FALSE(ec) << ec.message();
    const int before = acknowledged;
    add_entry(100);
    EXPECT_EQ(acknowledged, before + 1) << last.dump();
    EXPECT_EQ(text("SELECT COUNT(*) FROM chronology WHERE matter_id='m1'"),
              std::to_string(acknowledged));
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace pelmiran
