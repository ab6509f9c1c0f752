#include "tray_events.h"

namespace pelmiran {

void reveal_tray_window(TrayWindow& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.focus();
}

void handle_tray_menu_event(std::string_view id, TrayWindow* window,
                            const std::function<void()>& quit) {
    if (id == kTrayQuitId) {
        if (quit) quit();
        return;
    }
    if (window == nullptr) return;
    if (id == kTrayShowId)
        reveal_tray_window(*window);
    else if (id == kTrayHideId)
        (void)window->hide();
}

void handle_tray_icon_event(const TrayIconEvent& event, TrayWindow* window) {
    if (event.kind != TrayIconEventKind::click || event.button != MouseButton::left ||
        event.state != ButtonState::up)
        return;
    if (window == nullptr) return;
    auto visible = window->is_visible();
    if (!visible || !*visible) return reveal_tray_window(*window);
    auto minimized = window->is_minimized();
    if (minimized && *minimized) return reveal_tray_window(*window);
    (void)window->hide();
}

}  // namespace pelmiran
