#pragma once
// Per-window state of the running process. Each member is a map behind its own mutex; no code
// holds two of these locks at once. Nothing here is written to disk.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/workspace_connection.h"

namespace pelmiran {

// Window label -> canonical path of the folder approved for that window. Held through a
// shared handle so WorkspaceAuthorizer sees the same approvals.
struct WorkspaceAuthorizationRegistry {
    std::mutex mutex;
    bool poisoned = false;
    std::unordered_map<std::string, std::string> approved;
};

struct ConnectionKey {
    std::string window_label;
    std::string workspace_path;  // canonical path as UTF-8 text
    bool operator==(const ConnectionKey&) const = default;
};

struct ConnectionKeyHash {
    std::size_t operator()(const ConnectionKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.window_label);
        return h ^ (std::hash<std::string>{}(k.workspace_path) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                    (h >> 2));
    }
};

struct ConnectionCache {
    std::mutex mutex;
    bool poisoned = false;
    std::unordered_map<ConnectionKey, WorkspaceConnectionHandle, ConnectionKeyHash> connections;
    // Openings under way, by key. The flag is set when the key is evicted meanwhile (its
    // window approved another folder or went away): the new connection then serves the
    // command that opened it but is not cached.
    std::unordered_map<ConnectionKey, bool, ConnectionKeyHash> openings;
    // One lock per canonical folder serialises the openings of that folder (its conversion,
    // restore and migrations never run twice at once) while other folders open beside it:
    // an opening that waits on its files never holds up another workspace.
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> folder_locks;
};

// Which native dialog granted a path. A file picked to be read (an open dialog) must never
// become a destination that a writer replaces, so every grant remembers its dialog.
enum class PickerDialog { Open, Save };

struct PickerGrant {
    std::string path;  // canonical path as UTF-8 text
    PickerDialog dialog = PickerDialog::Open;
    auto operator<=>(const PickerGrant&) const = default;
};

// Owner key (a window label, or "__native_picker__" for paths the native file dialog granted
// and no window has claimed yet) -> granted canonical paths with their dialog.
struct NativePickerGrantRegistry {
    std::mutex mutex;
    bool poisoned = false;
    std::unordered_map<std::string, std::set<PickerGrant>> grants;
};

struct TokenBucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point last_refill{};
};

struct FileOperationLimiter {
    std::mutex mutex;
    bool poisoned = false;
    std::unordered_map<std::string, TokenBucket> buckets;
};

// The walk of a paged folder scan, kept so that later pages are served from it rather than
// from a walk of their own (defined with the scans).
struct ScannedWalk;

// The last paged scan of each window that still has pages to serve, named by its id.
struct FolderScanWalks {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const ScannedWalk>> by_window;
    std::uint64_t serial = 0;
};

struct NativeState {
    NativeState() : authorizations(std::make_shared<WorkspaceAuthorizationRegistry>()) {}
    explicit NativeState(std::shared_ptr<WorkspaceAuthorizationRegistry> registry)
        : authorizations(std::move(registry)) {}

    std::shared_ptr<WorkspaceAuthorizationRegistry> authorizations;
    ConnectionCache connections;
    NativePickerGrantRegistry grants;
    FileOperationLimiter limiter;
    FolderScanWalks scan_walks;
};

// Carries no data; most commands take it as their "application" argument.
struct NativeApplication {};

// A second handle to the authorization registry of NativeState.
struct WorkspaceAuthorizer {
    std::shared_ptr<WorkspaceAuthorizationRegistry> registry;
};

}  // namespace pelmiran
