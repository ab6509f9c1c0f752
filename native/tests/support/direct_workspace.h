#pragma once
// A keyed connection of the test process itself to a runner's workspace, with the key taken
// from the session's Secret Service: an independent SQLCipher client beside the runners.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/encrypted_file.h"
#include "db/sqlite.h"
#include "secure_storage/key_vault.h"
#include "workspace/keys.h"

namespace pelmiran::testing {

inline Database open_direct_workspace(const std::string& folder) {
    SecretServiceKeyStore keys;
    auto key = load_workspace_key(keys, folder);
    EXPECT_TRUE(key.ok() && key.value()) << (key.ok() ? "no key" : key.error());
    auto opened = open_existing_database(std::filesystem::path(folder) / "veyrun_matter.db");
    EXPECT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(
        apply_workspace_key(opened.value(), key.ok() && key.value() ? *key.value() : "").ok());
    return std::move(opened.value());
}

}  // namespace pelmiran::testing
