#include "native_services/native_picker_grants.h"

#include <mutex>
#include <string>
#include <system_error>

#include "commands/files/path_checks.h"

namespace fs = std::filesystem;

namespace pelmiran {

Result<fs::path> resolve_selected_path(std::string_view text) {
    const fs::path path{std::string(text)};
    std::error_code ec;
    if (!path.empty() && fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) {
        fs::path canonical = fs::canonical(path, ec);
        if (ec) return Err("Unable to resolve path: " + ec.message());
        return canonical;
    }
    // A destination that does not exist yet: the nearest existing ancestor decides where it
    // really lies.
    fs::path ancestor = path.parent_path();
    while (!ancestor.empty()) {
        ec.clear();
        if (fs::symlink_status(ancestor, ec).type() != fs::file_type::not_found && !ec) break;
        if (ancestor == ancestor.parent_path()) {
            ancestor.clear();
            break;
        }
        ancestor = ancestor.parent_path();
    }
    if (ancestor.empty()) return Err("Selected path has no existing parent");
    fs::path canonical_ancestor = fs::canonical(ancestor, ec);
    if (ec) return Err("Unable to resolve path parent: " + ec.message());
    const fs::path rest = path.lexically_relative(ancestor);
    if (rest.empty() || *rest.begin() == "..") return Err("Unable to validate selected path");
    for (const auto& part : rest)
        if (part == "." || part == "..") return Err("Unable to validate selected path");
    return canonical_ancestor / rest;
}

Result<fs::path> claim_native_picker_path(NativePickerGrantRegistry& registry,
                                          std::string_view window_label, std::string_view path,
                                          PickerDialog dialog) {
    auto resolved = resolve_selected_path(path);
    if (!resolved) return resolved.take_error();
    const PickerGrant grant{path_text(*resolved), dialog};

    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return Err("Native picker grant registry is unavailable");
    bool granted = false;
    if (auto it = registry.grants.find(std::string(kNativePickerOwner));
        it != registry.grants.end())
        granted = it->second.erase(grant) > 0;  // a dialog grant is used up by its first claim
    auto& own = registry.grants[std::string(window_label)];
    if (!granted && !own.contains(grant)) {
        if (own.empty()) registry.grants.erase(std::string(window_label));
        return Err("Path was not approved by the native picker");
    }
    own.insert(grant);
    return std::move(resolved).value();
}

}  // namespace pelmiran
