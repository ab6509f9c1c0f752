/*
 * Registers the three states in turn and returns the first failure at once, without taking back
 * those already registered.
 */
#include "app_start.h"

namespace pelmiran {

Status register_managed_states(ManagedStates& states,
                               std::shared_ptr<WorkspaceAuthorizationRegistry> registry) {
    if (auto s = states.manage(std::make_shared<NativeState>(registry)); !s) return s;
    if (auto s = states.manage(std::make_shared<NativeApplication>()); !s) return s;
    return states.manage(std::make_shared<WorkspaceAuthorizer>(WorkspaceAuthorizer{registry}));
}

}  // namespace pelmiran
