#pragma once
// One running instance per user: a later launch hands its deep-link addresses to the running
// one over a user-private local socket and ends; the running one passes each address, as
// untrusted text, to the page as "deep-link://new-url".
#include <functional>
#include <string>
#include <vector>

#include "deep_links.h"

namespace pelmiran::host {

class SingleInstance {
  public:
    // `on_urls` runs on the main loop with the addresses a later launch handed over.
    SingleInstance(std::string socket_path, std::vector<std::string> schemes,
                   std::function<void(const std::vector<std::string>&)> on_urls)
        : socket_path_(std::move(socket_path)),
          schemes_(std::move(schemes)),
          on_urls_(std::move(on_urls)) {}

    // True when another instance is running and took `urls`: this process should end.
    bool forward_to_running(const std::vector<std::string>& urls);
    // Listens for later launches; a failure only loses the forwarding.
    void listen();

  private:
    std::string socket_path_;
    std::vector<std::string> schemes_;
    std::function<void(const std::vector<std::string>&)> on_urls_;
};

}  // namespace pelmiran::host
