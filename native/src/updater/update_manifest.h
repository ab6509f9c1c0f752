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

// An update's addresses (the manifest and the archive, and every redirect) are https. Only a
// test build, whose release stand-in runs on this machine, may also reach the loopback address
// over http. "Update addresses must use https: <address>" otherwise.
Status check_update_address(std::string_view url, bool allow_loopback_http);

// The archive's file name: the last segment of its address's path.
std::string release_file_name(std::string_view url);

inline constexpr std::string_view kSignedReleaseMismatchText =
    "update signature does not match the offered version";

// The signature's trusted comment names the release it was made for, "version:<v> file:<name>".
// It must name the offer's version and archive, and a version newer than the running one: an
// older signed archive offered under a newer number is refused with kSignedReleaseMismatchText.
// The comment is proven part of the signature when the archive is verified.
Status check_signed_release(std::string_view trusted_comment, const UpdateOffer& offer,
                            const Version& running);

}  // namespace pelmiran::updater
