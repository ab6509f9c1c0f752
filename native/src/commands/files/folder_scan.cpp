#include "commands/files/folder_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/files/workspace_walk.h"
#include "commands/workspace_approval.h"
#include "native_services/file_operation_limiter.h"
#include "text/lossy_utf8.h"

namespace fs = std::filesystem;

namespace pelmiran {

namespace {

constexpr std::array<std::string_view, 7> kExcludedExtensions = {"exe", "dll",  "so", "dylib",
                                                                 "bin", "pack", "idx"};

bool excluded_extension(const std::string& ext) {
    return std::find(kExcludedExtensions.begin(), kExcludedExtensions.end(), ext) !=
           kExcludedExtensions.end();
}

// Containment judged component by component and with case: Linux file systems are
// case-sensitive, so "/W/Case" and "/W/case" are different folders.
bool lies_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

struct ScanTotals {
    std::uint64_t files = 0, dirs = 0, size = 0;
};

struct QualifiedEntry {
    bool is_dir = false;
    std::uint64_t size = 0;
    std::string extension;
    struct timespec modified {};
};

// Reads the entry's own metadata and counts it, or answers nothing when the scans leave it
// out. The record itself is built separately, only for entries that are answered.
std::optional<QualifiedEntry> qualify(const WorkspaceEntry& e, ScanTotals& totals) {
    struct stat st {};
    if (::fstatat(e.parent_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    QualifiedEntry q;
    q.is_dir = S_ISDIR(st.st_mode);
    q.modified = st.st_mtim;
    if (q.is_dir) {
        ++totals.dirs;
        return q;
    }
    q.extension = scan_extension(e.name);
    if (excluded_extension(q.extension)) return std::nullopt;
    q.size = static_cast<std::uint64_t>(st.st_size);
    ++totals.files;
    totals.size += q.size;
    return q;
}

OrderedJson entry_record(const fs::path& path, const std::string& name, unsigned depth,
                         QualifiedEntry q) {
    OrderedJson entry = OrderedJson::object();
    entry["path"] = path_text(path);
    entry["name"] = lossy_utf8(name);
    entry["extension"] = std::move(q.extension);
    entry["size"] = q.size;
    entry["is_dir"] = q.is_dir;
    entry["modified"] = rfc3339_modified(q.modified.tv_sec, q.modified.tv_nsec);
    entry["fingerprint"] = "";
    entry["depth"] = depth;
    return entry;
}

OrderedJson entry_record(const WorkspaceEntry& e, QualifiedEntry& q) {
    return entry_record(e.path, e.name, e.depth, std::move(q));
}

// Steps shared by both scans before the walk: the limiter, the root, and the root's kind.
Result<fs::path> open_scan(NativeState& state, std::string_view window_label,
                           std::string_view path) {
    if (auto s = check_file_operation_rate(state.limiter, window_label); !s) return s.take_error();
    auto root = resolve_scan_root(state, window_label, path);
    if (!root) return root;
    std::error_code ec;
    const fs::file_status status = fs::status(*root, ec);
    if (ec || !fs::exists(status)) return Err("Directory does not exist: " + std::string(path));
    if (!fs::is_directory(status)) return Err("Path is not a directory: " + std::string(path));
    return root;
}

// A walk result that the scans consider: not an error, not the start folder, not a link.
bool scan_candidate(WalkStep step, const WorkspaceEntry& e) {
    return step == WalkStep::Entry && e.depth > 0 && e.kind != WalkKind::Symlink;
}

}  // namespace

// Every entry one walk qualified, in walk order, with the totals of the whole tree; records
// are built only for the entries a page answers.
struct ScannedWalk {
    struct Entry {
        fs::path path;
        std::string name;
        unsigned depth;
        QualifiedEntry qualified;
    };
    std::string id;
    fs::path root;
    std::vector<Entry> entries;
    ScanTotals totals;
};

namespace {

std::shared_ptr<const ScannedWalk> walk_tree(FolderScanWalks& walks, const fs::path& root) {
    auto scanned = std::make_shared<ScannedWalk>();
    {
        std::lock_guard lock(walks.mutex);
        scanned->id = "scan-" + std::to_string(++walks.serial);
    }
    scanned->root = root;
    WorkspaceWalk walk(root);
    for (WalkStep step; (step = next_workspace_entry(walk)) != WalkStep::End;) {
        if (!scan_candidate(step, walk.entry())) continue;
        auto q = qualify(walk.entry(), scanned->totals);
        if (!q) continue;
        const WorkspaceEntry& e = walk.entry();
        scanned->entries.push_back({e.path, e.name, e.depth, std::move(*q)});
    }
    return scanned;
}

// The window's held walk when it is the one named and of the same folder; else nothing.
std::shared_ptr<const ScannedWalk> held_walk(FolderScanWalks& walks, std::string_view window,
                                             std::string_view id, const fs::path& root) {
    std::lock_guard lock(walks.mutex);
    auto it = walks.by_window.find(std::string(window));
    if (it == walks.by_window.end() || it->second->id != id || it->second->root != root)
        return nullptr;
    return it->second;
}

// Holds the walk for the window's next pages, or lets it go once its last page is served. A
// window holds one walk at most: a new scan replaces the one before.
void keep_walk(FolderScanWalks& walks, std::string_view window,
               std::shared_ptr<const ScannedWalk> scanned, bool more) {
    std::lock_guard lock(walks.mutex);
    auto it = walks.by_window.find(std::string(window));
    if (more) {
        if (it == walks.by_window.end())
            walks.by_window.emplace(std::string(window), std::move(scanned));
        else
            it->second = std::move(scanned);
    } else if (it != walks.by_window.end() && it->second == scanned) {
        walks.by_window.erase(it);
    }
}

}  // namespace

Result<fs::path> resolve_scan_root(NativeState& state, std::string_view window_label,
                                   std::string_view path) {
    auto validated = validate_user_path(path);
    if (!validated) return validated;
    std::error_code ec;
    fs::path canonical = validated->empty() ? fs::path() : fs::canonical(*validated, ec);
    if (validated->empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return Err("Unable to resolve path: " + ec.message());

    auto& registry = *state.authorizations;
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return Err("Workspace authorization registry is unavailable");
    auto it = registry.approved.find(std::string(window_label));
    if (it == registry.approved.end() ||
        !lies_within(fs::path(path_text(canonical)), fs::path(it->second)))
        return Err("Path is outside the active workspace");
    return canonical;
}

std::string rfc3339_modified(std::int64_t seconds, long nanos) {
    if (seconds < 0) return "";
    std::int64_t days = seconds / 86400;
    const std::int64_t rem = seconds % 86400;
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    if (year > 9999) return "";
    char buf[64];
    int n =
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                      static_cast<long long>(year), month, day, static_cast<long long>(rem / 3600),
                      static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03ld", nanos / 1000000);
        else if (nanos % 1000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06ld", nanos / 1000);
        else
            n = std::snprintf(buf, sizeof buf, ".%09ld", nanos);
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

std::string scan_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    const std::string ext = lossy_utf8(name.substr(dot + 1));
    if (std::all_of(ext.begin(), ext.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower = ext;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    std::string lower;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(ext);
    u.toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

Result<OrderedJson> scan_directory(NativeState& state, std::string_view window_label,
                                   std::string_view path) {
    auto root = open_scan(state, window_label, path);
    PELMIRAN_TRY(root);
    const auto start = std::chrono::steady_clock::now();
    OrderedJson entries = OrderedJson::array();
    ScanTotals totals;
    bool truncated = false;
    WorkspaceWalk walk(*root);
    for (WalkStep step; (step = next_workspace_entry(walk)) != WalkStep::End;) {
        if (!scan_candidate(step, walk.entry())) continue;
        // The limit is checked before the entry is looked at, so reading stops at the
        // 5001st candidate even if it would have been left out.
        if (entries.size() >= kScanEntryLimit) {
            truncated = true;
            break;
        }
        if (auto q = qualify(walk.entry(), totals))
            entries.push_back(entry_record(walk.entry(), *q));
    }
    OrderedJson out = OrderedJson::object();
    out["root"] = path_text(*root);
    out["entries"] = std::move(entries);
    out["total_files"] = totals.files;
    out["total_dirs"] = totals.dirs;
    out["total_size"] = totals.size;
    out["truncated"] = truncated;
    out["scan_duration_ms"] = elapsed_ms(start);
    return out;
}

Result<OrderedJson> scan_directory_paginated(NativeState& state, std::string_view window_label,
                                             std::string_view path,
                                             std::optional<std::uint64_t> cursor_arg,
                                             std::optional<std::uint64_t> page_size_arg,
                                             std::optional<std::string_view> scan_id) {
    auto root = open_scan(state, window_label, path);
    PELMIRAN_TRY(root);
    const std::uint64_t page_size = std::clamp<std::uint64_t>(
        page_size_arg.value_or(kScanDefaultPageSize), 1, kScanDefaultPageSize);
    const std::uint64_t cursor = cursor_arg.value_or(0);
    const auto start = std::chrono::steady_clock::now();
    // A later page of a held walk is served from it; a first page, or a walk no longer held
    // (replaced by a newer scan, or of another folder), walks the tree afresh.
    std::shared_ptr<const ScannedWalk> scanned;
    if (scan_id && cursor > 0) scanned = held_walk(state.scan_walks, window_label, *scan_id, *root);
    if (!scanned) scanned = walk_tree(state.scan_walks, *root);
    const std::uint64_t qualifying = scanned->entries.size();
    OrderedJson entries = OrderedJson::array();
    for (std::uint64_t i = cursor; i < qualifying && entries.size() < page_size; ++i) {
        const ScannedWalk::Entry& e = scanned->entries[i];
        entries.push_back(entry_record(e.path, e.name, e.depth, e.qualified));
    }
    const std::uint64_t end = cursor + entries.size();
    const bool has_more = end < qualifying;
    keep_walk(state.scan_walks, window_label, scanned, has_more);
    OrderedJson out = OrderedJson::object();
    out["root"] = path_text(*root);
    out["entries"] = std::move(entries);
    out["total_files"] = scanned->totals.files;
    out["total_dirs"] = scanned->totals.dirs;
    out["total_size"] = scanned->totals.size;
    out["cursor"] = cursor;
    out["next_cursor"] = has_more ? OrderedJson(end) : OrderedJson(nullptr);
    out["has_more"] = has_more;
    out["scan_id"] = has_more ? OrderedJson(scanned->id) : OrderedJson(nullptr);
    out["scan_duration_ms"] = elapsed_ms(start);
    return out;
}

namespace {

std::optional<std::uint64_t> optional_count(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::uint64_t>();
}

CommandAnswer scan_answer(Result<OrderedJson> r) {
    if (!r) return CommandAnswer::failure(r.error());
    return CommandAnswer::success_record(std::move(r).value());
}

}  // namespace

CommandAnswer serve_scan_directory(CommandContext& ctx) {
    return scan_answer(scan_directory(*ctx.state, ctx.window_label,
                                      ctx.arg("path").get_ref<const std::string&>()));
}

CommandAnswer serve_scan_directory_paginated(CommandContext& ctx) {
    const Json& scan_id = ctx.arg("scanId");
    return scan_answer(scan_directory_paginated(
        *ctx.state, ctx.window_label, ctx.arg("path").get_ref<const std::string&>(),
        optional_count(ctx.arg("cursor")), optional_count(ctx.arg("pageSize")),
        scan_id.is_null()
            ? std::nullopt
            : std::optional<std::string_view>(scan_id.get_ref<const std::string&>())));
}

}  // namespace pelmiran
