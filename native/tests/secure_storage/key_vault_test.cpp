// The Secret Service store against the real keyring that the test session starts.
#include "secure_storage/key_vault.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/crypto.h"

namespace pelmiran {
namespace {

std::string unique_account() {
    return "workspace-db-test-" + hex_lower(random_bytes(8).value());
}

std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    return out;
}

class SecretServiceStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
    }
    SecretServiceKeyStore store;
};

TEST_F(SecretServiceStore, StoresReplacesAndReadsBack) {
    const std::string account = unique_account();
    auto missing = store.read_secret(account);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());

    const std::string first(64, 'a'), second(64, '1');
    ASSERT_TRUE(store.write_secret(account, first).ok());
    EXPECT_EQ(store.read_secret(account).value().value(), first);
    ASSERT_TRUE(store.write_secret(account, second).ok());
    EXPECT_EQ(store.read_secret(account).value().value(), second);

    // The item is a plain generic password a user can find with the desktop's own tool.
    EXPECT_EQ(
        shell_output("secret-tool lookup service 'Pelmiran Workstation' account '" + account + "'"),
        second);
    EXPECT_EQ(shell_output("secret-tool search --all service 'Pelmiran Workstation' account '" +
                           account + "' 2>/dev/null | grep -c '^secret = '"),
              "1\n");  // replaced, not duplicated
}

TEST_F(SecretServiceStore, FindsItemsStoredByTheDesktopTool) {
    const std::string account = unique_account();
    const std::string key(64, 'f');
    ASSERT_EQ(
        std::system(("printf %s " + key +
                     " | secret-tool store --label=t service 'Pelmiran Workstation' account '" +
                     account + "'")
                        .c_str()),
        0);
    EXPECT_EQ(store.read_secret(account).value().value(), key);
}

TEST_F(SecretServiceStore, RefusesTheInterfaceThread) {
    // While a thread owns the default main context (as the GTK main loop's thread does), the
    // blocking calls are refused instead of freezing the window.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    auto r = store.read_secret(unique_account());
    g_main_context_release(g_main_context_default());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("user-interface thread"), std::string::npos);
}

// Runs in a child process whose session bus does not exist (see the test below).
TEST(SecretServiceStoreChild, DISABLED_ReportsMissingService) {
    SecretServiceKeyStore store;
    auto r = store.read_secret("workspace-db-absent");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.is(ErrorCode::KeyStoreUnavailable));
    EXPECT_NE(r.error().find("no Secret Service"), std::string::npos) << r.error();
    auto w = store.write_secret("workspace-db-absent", std::string(64, 'a'));
    ASSERT_FALSE(w.ok());
    EXPECT_TRUE(w.is(ErrorCode::KeyStoreUnavailable));
}

TEST(SecretServiceStoreWithoutService, FailsClearlyWithNoFallback) {
    const std::string cmd =
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_also_run_disabled_tests "
        "--gtest_filter=SecretServiceStoreChild.DISABLED_ReportsMissingService >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << "the child's checks failed";
}

}  // namespace
}  // namespace pelmiran
