#pragma once
// Events from the native side to the page ("auth-session", "deep-link://new-url"). The GUI host
// delivers them to the page on the GTK main loop; the headless runner prints them.
#include <string_view>

#include "json/json.h"

namespace pelmiran {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Safe to call from any thread.
    virtual void emit_event(std::string_view name, const Json& payload) = 0;
};

// Drops every event; for code paths (and tests) that run without a page.
class NullEventSink final : public EventSink {
  public:
    void emit_event(std::string_view, const Json&) override {}
};

}  // namespace pelmiran
