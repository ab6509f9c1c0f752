#pragma once
// A workspace folder approved for a window, with its own in-memory key store, for the tests
// of the native services. Each NativeState stands for one run of the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "native_services/service_connection.h"
#include "native_state.h"
#include "secure_storage/key_vault.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

namespace fs = std::filesystem;

inline std::string read_whole_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ServiceWorkspace {
  public:
    ServiceWorkspace() : path(std::filesystem::canonical(dir.path()).string()) { restart(); }

    // A new process: fresh maps and no cached connection; the keychain survives.
    void restart() {
        state = std::make_unique<NativeState>();
        approve("main");
    }
    void approve(const std::string& window) { state->authorizations->approved[window] = path; }

    // Runs SQL on the cached connection of the window, under its lock.
    void exec(std::string_view sql, const std::string& window = "main") {
        auto locked = lock_workspace_connection(*state, keys, window, path);
        ASSERT_TRUE(locked.ok()) << locked.error();
        auto r = locked->db().exec(sql);
        ASSERT_TRUE(r.ok()) << r.error() << " in " << sql;
    }
    std::int64_t count(std::string_view sql, const std::string& window = "main") {
        auto locked = lock_workspace_connection(*state, keys, window, path);
        EXPECT_TRUE(locked.ok()) << locked.error();
        if (!locked.ok()) return -1;
        auto r = locked->db().query_int64(sql);
        EXPECT_TRUE(r.ok()) << r.error() << " in " << sql;
        return r.ok() ? r.value() : -1;
    }

    TempDir dir;
    std::string path;
    MemoryKeyStore keys;
    std::unique_ptr<NativeState> state;
};

}  // namespace pelmiran::testing
