#pragma once
// Workspace identity: the identity file ".veyrun-workspace.json" of a workspace folder with its
// random UUID, and the names of the files a workspace folder holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace pelmiran {

namespace fs = std::filesystem;

inline constexpr std::string_view kWorkspaceManifestName = ".veyrun-workspace.json";
inline constexpr std::string_view kWorkspaceDatabaseName = "veyrun_matter.db";
inline constexpr std::string_view kEncryptedConversionCopyName =
    "veyrun_matter.encrypted-migration.db";
inline constexpr std::uintmax_t kMaxManifestBytes = 1024;

struct WorkspaceManifest {
    std::uint32_t schema_version = 1;
    std::string workspace_uuid;
};

// The UUID rule: 36 characters, lower-case hexadecimal, hyphens at 8, 13, 18, 23, version 4
// and the RFC 4122 variant.
bool is_valid_workspace_uuid(std::string_view text);
Result<std::string> new_workspace_uuid();
// The identity file's exact written form.
std::string workspace_manifest_text(const WorkspaceManifest& manifest);
// Parses and checks the content of an identity file (the first texts of reading).
Result<WorkspaceManifest> parse_workspace_manifest(std::string_view text);

Result<std::optional<WorkspaceManifest>> read_workspace_manifest(const fs::path& folder);
Result<WorkspaceManifest> require_workspace_manifest(const fs::path& folder);
// Never replaces an identity: the same UUID already on disk is success without writing,
// another one is a conflict, also when another process writes one meanwhile.
Status write_workspace_manifest(const fs::path& folder, std::string_view uuid);

}  // namespace pelmiran
