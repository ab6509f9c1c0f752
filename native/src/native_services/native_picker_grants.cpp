/*
 * Turns a path text into one canonical form and uses it, paired with the kind of dialog, as the
 * key under which grants are recorded, claimed and peeked at. Those three operations resolve the
 * path before they take the registry's mutex, so file system work happens outside the lock, and
 * then refuse if the registry is marked poisoned. A recorded grant waits in the shared picker set
 * until a claim moves it into a window's own set; a peek looks in both sets and changes neither.
 */
#include "native_services/native_picker_grants.h"

#include <mutex>
#include <string>
#include <vector>

#include "text/lossy_utf8.h"

namespace fs = std::filesystem;

namespace pelmiran {

Result<fs::path> resolve_selected_path(std::string_view text) {
    const fs::path path{std::string(text)};
    std::error_code ec;
    // symlink_status does not follow the last link, so a dangling link counts as present and then
    // fails in canonical, instead of passing for a new file name.
    if (fs::exists(fs::symlink_status(path, ec))) {
        fs::path canonical = fs::canonical(path, ec);
        if (ec) return Err("Unable to resolve path: " + ec.message());
        return canonical;
    }
    // A file that does not exist yet (a save dialog's answer): resolve the part that exists.
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return Err("Unable to resolve path parent: " + ec.message());
    fs::path existing = absolute;
    std::vector<fs::path> rest;
    while (!fs::exists(fs::symlink_status(existing, ec))) {
        if (!existing.has_relative_path()) return Err("Selected path has no existing parent");
        rest.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path resolved = fs::canonical(existing, ec);
    if (ec) return Err("Unable to resolve path parent: " + ec.message());
    // Reversing rest puts the names back in path order. An empty name (from a trailing slash), "."
    // or ".." is refused, because a missing folder gives nothing to resolve it against.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == "." || *it == "..")
            return Err("Unable to validate selected path");
        resolved /= *it;
    }
    return resolved;
}

Status record_native_picker_grant(NativePickerGrantRegistry& grants, std::string_view path,
                                  PickerDialog dialog) {
    auto resolved = resolve_selected_path(path);
    if (!resolved.ok()) return Err(resolved.error());
    std::lock_guard lock(grants.mutex);
    if (grants.poisoned) return Err("Native picker grant registry is unavailable");
    grants.grants[std::string(kNativePickerOwner)].insert({path_text(*resolved), dialog});
    return Ok();
}

Result<fs::path> claim_native_picker_path(NativePickerGrantRegistry& registry,
                                          std::string_view window_label, std::string_view path,
                                          PickerDialog dialog) {
    PELMIRAN_TRY_ASSIGN(auto resolved, resolve_selected_path(path));
    const PickerGrant grant{path_text(resolved), dialog};

    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return Err("Native picker grant registry is unavailable");
    bool granted = false;
    if (auto it = registry.grants.find(std::string(kNativePickerOwner));
        it != registry.grants.end())
        granted = it->second.erase(grant) > 0;  // a dialog grant is used up by its first claim
    // operator[] creates the window's set if it has none, which is why a refusal erases it again
    // when empty. A window that already holds the grant may claim it repeatedly.
    auto& own = registry.grants[std::string(window_label)];
    if (!granted && !own.contains(grant)) {
        if (own.empty()) registry.grants.erase(std::string(window_label));
        return Err("Path was not approved by the native picker");
    }
    own.insert(grant);
    return resolved;
}

Result<fs::path> peek_native_picker_path(NativePickerGrantRegistry& registry,
                                         std::string_view window_label, std::string_view path,
                                         PickerDialog dialog) {
    PELMIRAN_TRY_ASSIGN(auto resolved, resolve_selected_path(path));
    const PickerGrant grant{path_text(resolved), dialog};

    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return Err("Native picker grant registry is unavailable");
    for (const std::string_view owner : {kNativePickerOwner, window_label}) {
        auto it = registry.grants.find(std::string(owner));
        if (it != registry.grants.end() && it->second.contains(grant)) return resolved;
    }
    return Err("Path was not approved by the native picker");
}

}  // namespace pelmiran
