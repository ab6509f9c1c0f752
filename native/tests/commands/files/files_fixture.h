#pragma once
// A temporary workspace folder approved for the window "main", with helpers to lay out trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "native_state.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

class WorkspaceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::canonical(dir.path()) / "ws";
        std::filesystem::create_directory(root);
        approve("main", root);
    }
    void approve(const std::string& label, const std::filesystem::path& folder) {
        state.authorizations->approved[label] = folder.string();
    }
    std::filesystem::path write(const std::string& rel, const std::string& content = "") {
        const auto p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path mkdir(const std::string& rel) {
        const auto p = root / rel;
        std::filesystem::create_directories(p);
        return p;
    }

    TempDir dir;
    NativeState state;
    std::filesystem::path root;
};

}  // namespace pelmiran::testing
