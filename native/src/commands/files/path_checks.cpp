#include "commands/files/path_checks.h"

#include <mutex>
#include <system_error>

namespace pelmiran {

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        // Each maximal invalid subsequence becomes one U+FFFD.
        std::size_t j = i + 1;
        while (len > 0 && j < i + len && j < s.size()) {
            const unsigned char l = j == i + 1 ? lo : 0x80, h = j == i + 1 ? hi : 0xBF;
            if (b[j] < l || b[j] > h) break;
            ++j;
        }
        if (len > 0 && j == i + len) out.append(s.substr(i, len));
        else out.append("\xEF\xBF\xBD");
        i = j;
    }
    return out;
}

Result<std::filesystem::path> validate_user_path(std::string_view text) {
    std::string slashed(text);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (slashed.find("../") != std::string::npos || slashed.find("/..") != std::string::npos)
        return Err("Path traversal detected: '..' sequences are not allowed");
    if (text.find('\0') != std::string_view::npos) return Err("Path contains null bytes");
    if (text.size() > 4096) return Err("Path exceeds maximum length");
    return std::filesystem::path(std::string(text));
}

Result<std::filesystem::path> require_approved_workspace(WorkspaceAuthorizationRegistry& registry,
                                                         std::string_view window_label,
                                                         std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path canonical = path.empty() ? fs::path() : fs::canonical(fs::path(std::string(path)), ec);
    if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return Err("Unable to resolve workspace path: " + ec.message());
    if (!fs::is_directory(canonical, ec) || ec) return Err("Approved workspace must be a directory");
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return Err("Workspace authorization registry is unavailable");
    auto it = registry.approved.find(std::string(window_label));
    if (it == registry.approved.end() || fs::path(it->second) != fs::path(path_text(canonical)))
        return Err("Workspace access has not been approved for this application session");
    return canonical;
}

}  // namespace pelmiran
