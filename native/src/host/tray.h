#pragma once
// The status-bar item on libayatana-appindicator3, and the main window as the tray handlers
// see it. Without a tray host the item simply does not appear; the application runs on.
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "result.h"
#include "tray_events.h"

namespace pelmiran::host {

class GtkTrayWindow final : public TrayWindow {
  public:
    explicit GtkTrayWindow(GtkWidget* window) : window_(window) {}
    bool show() override;
    bool hide() override;
    bool unminimize() override;
    bool focus() override;
    std::optional<bool> is_visible() override;
    std::optional<bool> is_minimized() override;

  private:
    GtkWidget* window_;
};

class Tray {
  public:
    // `main_window` is the tray's only window; `quit` ends the process. The item shows the
    // icon `icon_name` (looked up in `icon_folder` too, when given) and the title `title`.
    Tray(TrayWindow& main_window, std::function<void()> quit, std::string icon_name,
         std::string title, std::string icon_folder);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Builds the menu and the status-bar item; fails when either cannot be created.
    Status create();

    // The entry points the tray host calls (and tests drive directly).
    void menu_event(std::string_view id);
    void icon_event(const TrayIconEvent& event);

  private:
    TrayWindow& window_;
    std::function<void()> quit_;
    std::string icon_name_;
    std::string title_;
    std::string icon_folder_;
    GtkWidget* menu_ = nullptr;
    void* indicator_ = nullptr;
};

}  // namespace pelmiran::host
