#pragma once
// What the tray does to the main window: its menu and a left click on its item. The window is
// reached through a small interface so the same handlers drive a real GTK window or a test
// double, and a tray host that gives no click event (or none at all) changes nothing here.
#include <functional>
#include <optional>
#include <string_view>

namespace pelmiran {

// The main window as the tray sees it. The operations report failure by returning false;
// the questions answer nothing when they cannot be answered.
class TrayWindow {
  public:
    virtual ~TrayWindow() = default;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimize() = 0;
    virtual bool focus() = 0;
    virtual std::optional<bool> is_visible() = 0;
    virtual std::optional<bool> is_minimized() = 0;
};

// The ids of the tray menu's items, in their order (a separator stands between hide and quit).
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayHideId = "hide";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayShowText = "Open Pelmiran";
inline constexpr std::string_view kTrayHideText = "Minimize to Tray";
inline constexpr std::string_view kTrayQuitText = "Quit";

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

// Shows, restores and focuses the window; every step runs whatever the one before did.
void reveal_tray_window(TrayWindow& window);

// `window` is null when there is no main window. `quit` ends the application.
void handle_tray_menu_event(std::string_view id, TrayWindow* window,
                            const std::function<void()>& quit);

// A left-button release toggles the main window; every other event is ignored.
void handle_tray_icon_event(const TrayIconEvent& event, TrayWindow* window);

}  // namespace pelmiran
