#include "native_services/native_picker_grants.h"

#include <mutex>
#include <string>

#include "text/lossy_utf8.h"
#include "window_state.h"

namespace fs = std::filesystem;

namespace pelmiran {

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
    auto& own = registry.grants[std::string(window_label)];
    if (!granted && !own.contains(grant)) {
        if (own.empty()) registry.grants.erase(std::string(window_label));
        return Err("Path was not approved by the native picker");
    }
    own.insert(grant);
    return resolved;
}

}  // namespace pelmiran
