#pragma once
// What a command task can reach of the running application: the managed states, the task
// runtime and the page's event channel. The GUI host and the headless runner each build one.
#include "event_sink.h"
#include "managed_states.h"
#include "task_runtime.h"

namespace pelmiran {

struct AppServices {
    ManagedStates& states;
    TaskRuntime& runtime;
    EventSink& events;
};

}  // namespace pelmiran
