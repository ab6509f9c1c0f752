/*
 * Shows the main window's state and controls to the tray handlers, and builds the status-bar item
 * with its menu. A click on a menu entry comes back as a GTK "activate" signal, whose handler
 * reads the entry's id and passes it to menu_event, which hands it on with the window and the quit
 * function. create() builds the menu before the indicator, because the indicator is given the
 * finished menu.
 */
#include "host/tray.h"

#include <string>

#include <libayatana-appindicator/app-indicator.h>

namespace pelmiran::host {

bool GtkTrayWindow::show() {
    gtk_widget_show(window_);
    return true;
}

bool GtkTrayWindow::hide() {
    gtk_widget_hide(window_);
    return true;
}

bool GtkTrayWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
}

bool GtkTrayWindow::focus() {
    gtk_window_present(GTK_WINDOW(window_));
    return true;
}

// This is the widget's own visible flag, which stays true while the window is minimized. That is
// why is_minimized asks separately.
std::optional<bool> GtkTrayWindow::is_visible() {
    return gtk_widget_get_visible(window_) != 0;
}

std::optional<bool> GtkTrayWindow::is_minimized() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Before the widget is realized it has no GdkWindow, so the state is unknown rather than
    // false.
    if (gdk == nullptr) return std::nullopt;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Tray::Tray(TrayWindow& main_window, std::function<void()> quit, std::string icon_name,
           std::string title, std::string icon_folder)
    : window_(main_window),
      quit_(std::move(quit)),
      icon_name_(std::move(icon_name)),
      title_(std::move(title)),
      icon_folder_(std::move(icon_folder)) {}

void Tray::menu_event(std::string_view id) {
    handle_tray_menu_event(id, &window_, quit_);
}

void Tray::icon_event(const TrayIconEvent& event) {
    handle_tray_icon_event(event, &window_);
}

Status Tray::create() {
    menu_ = gtk_menu_new();
    if (menu_ == nullptr) return Err("failed to create the tray menu");
    struct Item {
        std::string_view id, text;
    };
    // The entry with an empty id stands for the separator line between hiding and quitting.
    const Item items[] = {{kTrayShowId, kTrayShowText},
                          {kTrayHideId, kTrayHideText},
                          {{}, {}},
                          {kTrayQuitId, kTrayQuitText}};
    for (const auto& item : items) {
        if (item.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
        if (entry == nullptr)
            return Err("failed to create the tray menu item " + std::string(item.id));
        // GObject stores the bare pointer without copying, and the handler reads it back as a C
        // string. An id must therefore outlive the menu and end in a zero byte.
        g_object_set_data(G_OBJECT(entry), "pelmiran-id", const_cast<char*>(item.id.data()));
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(mi), "pelmiran-id"));
                             static_cast<Tray*>(self)->menu_event(id ? id : "");
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
    // The application's icon and name. The indicator protocol delivers no left-click event, so
    // icon_event is reached only where a host reports one.
    AppIndicator* indicator = app_indicator_new(icon_name_.c_str(), icon_name_.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return Err("failed to create the tray item");
    if (!icon_folder_.empty()) app_indicator_set_icon_theme_path(indicator, icon_folder_.c_str());
    app_indicator_set_title(indicator, title_.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    // A new indicator starts passive, which keeps it hidden, so it is made active once its icon,
    // title and menu are set.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    return Ok();
}

}  // namespace pelmiran::host
