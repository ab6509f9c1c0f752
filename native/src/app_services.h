#pragma once
// What a command task can reach of the running application: the managed states, the task
// runtime, the page's event channel and the key store. The GUI host and the headless runner
// each build one.
#include "event_sink.h"
#include "managed_states.h"
#include "secure_storage/key_vault.h"
#include "task_runtime.h"

namespace pelmiran {

struct AppServices {
    ManagedStates& states;
    TaskRuntime& runtime;
    EventSink& events;
    // The store of workspace and provider keys: the Secret Service, or the headless runner's
    // memory store in its test mode.
    ProtectedKeyStore& keys;
};

}  // namespace pelmiran
