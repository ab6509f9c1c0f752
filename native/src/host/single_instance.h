#pragma once
// One running instance per user, through GtkApplication (registered once GTK has started): the
// first start owns the application
// id on the session bus; a later start hands its deep-link addresses to it (or asks it to show
// its window) and ends. Owning a bus name is atomic, so two starts at the same moment cannot
// both serve, and the addresses come in as D-Bus messages on the main loop, never waited for.
// The running one passes each address, as untrusted text, to the page as "deep-link://new-url".
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "deep_links.h"

namespace pelmiran::host {

class SingleInstance {
  public:
    // `on_urls` runs on the main loop with the addresses a later launch handed over (none when
    // it only asked for the window).
    SingleInstance(std::string app_id, std::vector<std::string> schemes,
                   std::function<void(const std::vector<std::string>&)> on_urls)
        : app_id_(std::move(app_id)), schemes_(std::move(schemes)), on_urls_(std::move(on_urls)) {}
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Registers the application id. True when another instance holds it and took `urls`: this
    // process should end. Without a session bus this one runs alone (the hand-over is lost).
    bool forward_to_running(const std::vector<std::string>& urls);

  private:
    std::string app_id_;
    std::vector<std::string> schemes_;
    std::function<void(const std::vector<std::string>&)> on_urls_;
    GtkApplication* app_ = nullptr;
};

}  // namespace pelmiran::host
