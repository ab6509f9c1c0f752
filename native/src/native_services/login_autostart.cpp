/*
 * Turns starting with the user's session on or off by writing or deleting a desktop entry in the
 * autostart folder, and reports which state holds. The identity has to be set first: both the
 * query and the switch take a copy of it, derive the entry's path from its app id and fail without
 * it. No separate flag is stored, so the entry file itself is the setting.
 */
#include "native_services/login_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "fs_util/posix_file.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

// Guards g_identity, which stays empty until set_autostart_identity runs.
std::mutex g_identity_mutex;
std::optional<AutostartIdentity> g_identity;

// Answers a copy, so callers do their file work without holding the mutex.
std::optional<AutostartIdentity> identity() {
    std::lock_guard lock(g_identity_mutex);
    return g_identity;
}

// Exec= quoting: the argument in double quotes with ", `, $ and \ escaped; then each
// backslash doubled again, as a string value of the entry file.
std::string exec_argument(std::string_view arg) {
    // For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b". A reader undoes
    // them in reverse: the string value first, then the quoting.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

// A line break inside a value would end it and let the rest be read as another key of the entry,
// so each CR or LF becomes a space.
std::string single_line(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

void set_autostart_identity(AutostartIdentity value) {
    std::lock_guard lock(g_identity_mutex);
    g_identity = std::move(value);
}

// A relative XDG_CONFIG_HOME is ignored and HOME is used instead: with HOME=/home/u and app id x
// the answer is /home/u/.config/autostart/x.desktop. An empty path means neither variable was
// usable, which callers have to test for.
fs::path autostart_entry_path(std::string_view app_id) {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        config = fs::path(home) / ".config";
    if (config.empty()) return {};
    return config / "autostart" / (std::string(app_id) + ".desktop");
}

std::string autostart_entry_text(const AutostartIdentity& id) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + single_line(id.product_name) + "\n";
    text +=
        "Comment=Starts " + single_line(id.product_name) + " in the tray for deadline reminders\n";
    // The background flag stays outside the quoted executable so that it is a separate argument.
    // login_autostart_enabled looks for the same flag.
    text += "Exec=" + exec_argument(single_line(id.executable)) + " " +
            std::string(kBackgroundFlag) + "\n";
    text += "Icon=" + single_line(id.app_id) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<bool> login_autostart_enabled() {
    const auto id = identity();
    if (!id) return Err("Starting with the session is not available here");
    const fs::path path = autostart_entry_path(id->app_id);
    if (path.empty()) return Err("Could not determine the user's configuration folder");
    auto read = read_small_file(path, 64 * 1024, LinkRule::Refuse);
    if (!read.ok()) {
        struct stat st {};
        // Only a missing entry means "off". Because lstat does not follow links, a dangling link
        // at this path still counts as present and is reported as a failure.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
        return Err(small_file_failure_text(*read.failure, "the autostart entry"));
    }
    // An entry with Hidden=true counts as off although the file exists. The leading newline ties
    // the match to the start of a line, so a key such as X-Hidden=true does not match.
    return read.bytes.find("\nHidden=true") == std::string::npos &&
           read.bytes.find(std::string(kBackgroundFlag)) != std::string::npos;
}

Status set_login_autostart(bool enabled) {
    const auto id = identity();
    if (!id) return Err("Starting with the session is not available here");
    const fs::path path = autostart_entry_path(id->app_id);
    if (path.empty()) return Err("Could not determine the user's configuration folder");
    // Checked before either branch, so neither removal nor replacement goes ahead when this
    // refuses what is at the path.
    PELMIRAN_TRY(require_absent_or_regular(path, "the autostart entry"));
    if (!enabled) {
        // An entry that is already gone is the wanted result, so ENOENT is not an error.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Err("Unable to remove the autostart entry: " + os_error(errno));
        return Ok();
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err("Unable to create the autostart folder: " + ec.message());
    // The temporary sits beside the entry so that the rename stays within one directory. Its name
    // is fixed, so one left by an interrupted run is unlinked first; otherwise O_EXCL would make
    // the open fail.
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    (void)::unlink(temporary.c_str());
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Err("Unable to write the autostart entry: " + os_error(errno));
    const std::string text = autostart_entry_text(*id);
    if (int err = write_all(fd.get(), text); err != 0) {
        (void)::unlink(temporary.c_str());
        return Err("Unable to write the autostart entry: " + os_error(err));
    }
    // The content is synchronised before the rename, so the final name is not given to data that
    // may not have reached the disk.
    if (int err = full_sync(fd.get()); err != 0) {
        (void)::unlink(temporary.c_str());
        return Err("Unable to write the autostart entry: " + os_error(err));
    }
    (void)fd.close();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because the unlink may overwrite errno.
        const int err = errno;
        (void)::unlink(temporary.c_str());
        return Err("Unable to write the autostart entry: " + os_error(err));
    }
    (void)sync_directory(path.parent_path());
    return Ok();
}

}  // namespace pelmiran
