#pragma once
// The release manifest the updater reads ("latest.json") and the version order that decides
// whether it offers anything: only a semantic version newer than the running one is an update.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace pelmiran::updater {

// MAJOR.MINOR.PATCH with an optional pre-release after "-" and build data after "+" (ignored
// for ordering), as semantic versioning defines them.
struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;
};

std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence: <0, 0 or >0.
int compare_versions(const Version& a, const Version& b);

// The manifest's package for this platform: {"version", "notes", "pub_date",
// "platforms": {"linux-x86_64": {"url", "signature"}}}; `signature` is the minisign signature
// file's text in base64, decoded here.
struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;  // the signature file's text
};

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::size_t kManifestLimit = 1024 * 1024;

// Answers the offer when the manifest names a version newer than `running`, nullopt when it does
// not (no update), or the reason the manifest is unusable.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text,
                                                        const Version& running);

}  // namespace pelmiran::updater
