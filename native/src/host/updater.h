#pragma once
// The host updater behind "plugin:updater|check" and "plugin:updater|download_and_install":
// reads the configured release manifest, keeps a newer release it names, downloads it into the
// user's cache folder with progress events to the page, verifies its minisign signature
// against the configured key and only then replaces the running executable.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "event_sink.h"
#include "router.h"
#include "updater/update_manifest.h"

namespace pelmiran::host {

struct UpdaterSettings {
    std::string manifest_url;
    std::string public_key_base64;  // the minisign public-key file as one base64 text
    updater::Version running;
    std::filesystem::path executable;    // the file an update replaces
    std::filesystem::path cache_folder;  // downloads are kept here until installed
    // Only the test build, whose release stand-in listens on this machine, may reach the
    // loopback address over http; every other update address is https.
    bool allow_loopback_http = false;
};

inline constexpr std::string_view kUpdaterProgressEvent = "updater://download-progress";
inline constexpr std::uint64_t kMaxUpdateArchive = 512ull * 1024 * 1024;

class HostUpdater {
  public:
    HostUpdater(UpdaterSettings settings, EventSink& events)
        : settings_(std::move(settings)), events_(events) {}

    // `command` is the part after "plugin:updater|". Each answers exactly once, from a thread
    // of its own (the network is never waited for on the main loop).
    void run(const std::string& command, CommandCall call);

  private:
    void check(CommandCall call);
    void download_and_install(CommandCall call);

    UpdaterSettings settings_;
    EventSink& events_;
    std::mutex mutex_;
    std::optional<updater::UpdateOffer> kept_;
    bool installing_ = false;
};

// The user's cache folder for this application's downloads ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path default_update_cache_folder(const std::string& identifier);

}  // namespace pelmiran::host
