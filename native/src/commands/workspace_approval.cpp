#include "commands/workspace_approval.h"

#include <glib.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "app_log.h"
#include "text/lossy_utf8.h"
#include "workspace/approval.h"

namespace fs = std::filesystem;

namespace pelmiran {

namespace {
constexpr std::size_t kMaxUserPathBytes = 4096;
}

Result<fs::path> validate_user_path(std::string_view text) {
    // Backslashes count as separators for this test only, so "a\..\b" is refused on every
    // platform; the path itself keeps its backslashes (on Linux they are file-name bytes).
    std::string slashed(text);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (slashed.find("../") != std::string::npos || slashed.find("/..") != std::string::npos)
        return Err("Path traversal detected: '..' sequences are not allowed");
    if (text.find('\0') != std::string_view::npos) return Err(std::string(kPathHoldsNul));
    if (text.size() > kMaxUserPathBytes) return Err("Path exceeds maximum length");
    return fs::path(std::string(text));
}

Status evict_cached_connection(ConnectionCache& cache, std::string_view window_label,
                               const fs::path& workspace) {
    const std::string path = path_text(workspace);
    std::lock_guard lock(cache.mutex);
    if (cache.poisoned) return Err("Failed to lock connection cache: poisoned lock");
    // Dropping the entry releases only the cache's share: a command still using the
    // connection keeps it open until it finishes.
    std::erase_if(cache.connections, [&](const auto& entry) {
        return entry.first.window_label == window_label && entry.first.workspace_path == path;
    });
    // An opening of this key still under way must not cache its connection afterwards.
    if (auto it = cache.openings.find(ConnectionKey{std::string(window_label), path});
        it != cache.openings.end())
        it->second = true;
    return Ok();
}

Status revoke_window_grants(NativePickerGrantRegistry& grants, FileOperationLimiter& limiter,
                            std::string_view window_label) {
    // Two independent steps: a poisoned grant registry must not keep the window's limiter
    // bucket alive for a later window that reuses the label. The first failure is answered.
    std::optional<std::string> failure;
    {
        std::lock_guard lock(grants.mutex);
        if (grants.poisoned)
            failure = "Native picker grant registry is unavailable";
        else
            grants.grants.erase(std::string(window_label));
    }
    {
        std::lock_guard lock(limiter.mutex);
        if (limiter.poisoned) {
            if (!failure) failure = "Limiter lock error";
        } else {
            limiter.buckets.erase(std::string(window_label));
        }
    }
    if (failure) return Err(std::move(*failure));
    return Ok();
}

Result<fs::path> authorize_window_workspace(NativeState& state, std::string_view window_label,
                                            const fs::path& folder) {
    auto canonical = canonicalize_workspace_directory(folder);
    if (!canonical.ok()) return canonical;
    std::optional<fs::path> previous;
    {
        auto& registry = *state.authorizations;
        std::lock_guard lock(registry.mutex);
        if (registry.poisoned) return Err("Workspace authorization registry is unavailable");
        auto [it, inserted] =
            registry.approved.try_emplace(std::string(window_label), canonical->native());
        if (!inserted) {
            previous = fs::path(it->second);
            it->second = canonical->native();
        }
    }
    // The same folder again keeps the window's connection, grants and bucket.
    if (previous && *previous != *canonical) {
        if (auto s = evict_cached_connection(state.connections, window_label, *previous); !s)
            return Err(s.error());
        if (auto s = revoke_window_grants(state.grants, state.limiter, window_label); !s)
            return Err(s.error());
    }
    return canonical;
}

Result<std::string> allow_workspace_path(NativeState& state, std::string_view window_label,
                                         std::string_view path) {
    auto validated = validate_user_path(path);
    if (!validated.ok()) return Err(validated.error());
    std::error_code ec;
    fs::path canonical = validated->empty() ? fs::path() : fs::canonical(*validated, ec);
    if (validated->empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return Err("Unable to resolve workspace path: " + ec.message());
    if (!fs::is_directory(canonical, ec) || ec) return Err("Selected path is not a directory");
    auto approved = authorize_window_workspace(state, window_label, canonical);
    if (!approved.ok()) return Err(approved.error());
    const std::string text = path_text(*approved);
    log_info("Authorized workspace directory for this session: " + text);
    return text;
}

namespace {

// The folder the desktop names for documents (XDG_DOCUMENTS_DIR in the user's user-dirs.dirs,
// which may be translated or moved), else home/"Documents". GLib reads that file once per
// process against the home folder it saw then: its answer is taken only while that is still
// the home folder in use.
fs::path documents_folder(const fs::path& home) {
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const char* glib_home = g_get_home_dir();
    if (named != nullptr && named[0] == '/' && glib_home != nullptr &&
        fs::path(glib_home).lexically_normal() == home.lexically_normal())
        return fs::path(named);
    return home / "Documents";
}

}  // namespace

Result<std::string> get_default_workspace(NativeState& state, std::string_view window_label) {
    const char* home = std::getenv("USERPROFILE");
    if (home == nullptr) home = std::getenv("HOME");
    if (home == nullptr) return Err("Could not determine user home directory");

    const fs::path documents = documents_folder(fs::path(home));
    const fs::path current = documents / "Pelmiran Workspace";
    const fs::path legacy[] = {documents / "Ostrel Workspace", documents / "Veyrun Workspace"};

    std::error_code ec;
    fs::path chosen = current;
    if (!fs::exists(current, ec)) {
        for (const auto& old : legacy) {
            if (!fs::exists(old, ec)) continue;
            // A folder that cannot be moved is used where it is; a later start tries again.
            fs::rename(old, current, ec);
            chosen = ec ? old : current;
            break;
        }
    }
    if (!fs::exists(chosen, ec)) {
        fs::create_directories(chosen, ec);
        if (ec) return Err("Failed to create workspace directory: " + ec.message());
    }
    auto approved = authorize_window_workspace(state, window_label, chosen);
    if (!approved.ok()) return Err(approved.error());
    return path_text(*approved);
}

CommandAnswer serve_allow_workspace_path(CommandContext& ctx) {
    auto r = allow_workspace_path(*ctx.state, ctx.window_label, ctx.arg("path").get<std::string>());
    if (!r.ok()) return CommandAnswer::failure(r.error());
    return CommandAnswer::success(r.value());
}

CommandAnswer serve_get_default_workspace(CommandContext& ctx) {
    auto r = get_default_workspace(*ctx.state, ctx.window_label);
    if (!r.ok()) return CommandAnswer::failure(r.error());
    return CommandAnswer::success(r.value());
}

}  // namespace pelmiran
