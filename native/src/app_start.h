#pragma once
// The part of application start that needs no window: the authorization registry and the
// managed states, registered in their fixed order.
#include <memory>

#include "managed_states.h"
#include "native_state.h"
#include "result.h"

namespace pelmiran {

// Registers NativeState (around the shared authorization registry), NativeApplication and
// WorkspaceAuthorizer (a second handle to the same registry), in that order. Fails with the
// "already being managed" text when one of the types is already registered.
Status register_managed_states(ManagedStates& states,
                               std::shared_ptr<WorkspaceAuthorizationRegistry> registry);

}  // namespace pelmiran
