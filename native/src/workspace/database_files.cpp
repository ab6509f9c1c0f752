/*
 * Finds and dates encrypted backups, moves SQLite's side files along with a database, and writes
 * an encrypted copy through an open connection. Listing reads names first, then inspects each file
 * and takes its time from the stamp in the name or, failing that, from the file. The export
 * creates its target, attaches it under a fixed alias, fills it and detaches it, in that order.
 */
#include "workspace/database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "db/encrypted_file.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"

namespace pelmiran {

namespace fs = std::filesystem;

// Only the last extension goes: "a.b.db" with "new.db" becomes "a.b.new.db". The dot is added
// here, so `extension` comes without one.
fs::path with_extension_replaced(const fs::path& database, std::string_view extension) {
    return database.parent_path() / (database.stem().string() + "." + std::string(extension));
}

namespace {
constexpr std::string_view kCompanions[] = {"-wal", "-shm"};

// "YYYYmmdd-HHMMSS-mmm" (UTC) as a time, or nothing when the text is not one.
std::optional<std::time_t> parse_backup_stamp(std::string_view stamp) {
    // Eight digits, a dash, six digits, a dash and three digits make 19 characters, with the
    // dashes at 8 and 15, as in "20261207-083500-123".
    if (stamp.size() != 19 || stamp[8] != '-' || stamp[15] != '-') return std::nullopt;
    // Accepts digits alone, so a sign or space fails the stamp. At most four digits are read,
    // which cannot overflow an int.
    auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9') return std::nullopt;
            value = value * 10 + (stamp[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(4, 2), day = number(6, 2), hour = number(9, 2),
               minute = number(11, 2), second = number(13, 2), millis = number(16, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
    // Second 60 is let through for a leap second; timegm carries it into the next minute. The
    // milliseconds must be digits but are not part of the result.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply the local zone and shift the time.
    return ::timegm(&tm);
}

}  // namespace

std::vector<WorkspaceBackup> list_workspace_backups(const fs::path& folder) {
    std::vector<WorkspaceBackup> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return found;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The length test demands at least one character between prefix and ".db": the bare
        // 26-character name "pelmiran-matter-backup-.db" is left out.
        if (name.starts_with(kWorkspaceBackupPrefix) && name.ends_with(".db") &&
            name.size() > kWorkspaceBackupPrefix.size() + 3)
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (std::string& name : names) {
        const fs::path path = folder / name;
        struct stat st {};
        // lstat: a link named like a backup may point anywhere, and is no backup of ours.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
        // A view into `name`, so it must be parsed before the name is moved into the result below.
        const std::string_view stamp = std::string_view(name).substr(
            kWorkspaceBackupPrefix.size(), name.size() - kWorkspaceBackupPrefix.size() - 3);
        const std::time_t created = parse_backup_stamp(stamp).value_or(st.st_mtime);
        found.push_back({std::move(name), path, created, static_cast<std::uintmax_t>(st.st_size)});
    }
    std::sort(found.begin(), found.end(), [](const WorkspaceBackup& a, const WorkspaceBackup& b) {
        // `created` holds whole seconds, so backups from the same second tie. The name then
        // decides, and a stamp ending in -900 comes before one ending in -100.
        return a.created != b.created ? a.created > b.created : a.name > b.name;
    });
    return found;
}

std::string local_date_time_text(std::time_t when) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // A time that cannot be converted gives an empty text.
    if (::localtime_r(&when, &tm) == nullptr) return {};
    return fmt::format("{:02} {} {}, {:02}:{:02}", tm.tm_mday, kMonths[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
}

int move_database_companions(const fs::path& from, const fs::path& to) {
    for (std::string_view suffix : kCompanions) {
        // The suffix is appended to the whole file name, as SQLite does: "x.db" has "x.db-wal",
        // not "x-wal".
        const fs::path a = from.native() + std::string(suffix);
        const fs::path b = to.native() + std::string(suffix);
        if (!file_exists(a)) continue;
        // rename replaces a file already at the new name. The first failure ends the loop, so
        // later companions stay where they are.
        if (std::rename(a.c_str(), b.c_str()) != 0) return errno;
    }
    return 0;
}

bool has_database_companions(const fs::path& database) {
    for (std::string_view suffix : kCompanions)
        if (file_exists(database.native() + std::string(suffix))) return true;
    return false;
}

Status export_encrypted_copy(Database& source, const fs::path& target, std::string_view key_text) {
    // The target is created here, exclusively: an attached file is opened with the source's
    // flags, which need not allow creating one, and nothing that appeared meanwhile is reused.
    {
        // The descriptor closes at the end of this block, before SQLite opens the file. SQLite
        // treats the empty file as a new database.
        FileDescriptor created(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFileMode));
        if (!created.valid()) return Err(os_error(errno));
    }
    // SQLCipher reads an attached key given as the text x'<hex>' as a raw key, so no key
    // derivation runs and the copy opens with the same key text as every workspace file.
    std::string key_literal = "x'" + std::string(key_text) + "'";
    auto attach = source.prepare("ATTACH DATABASE ?1 AS pelmiran_export KEY ?2");
    if (!attach.ok()) {
        wipe_secret(key_literal);
        return attach.take_error();
    }
    Status bound = attach->bind_text(1, target.native());
    if (bound.ok()) bound = attach->bind_text(2, key_literal);
    // The literal holds the key in clear, so it is wiped as soon as binding is over, whether or
    // not that succeeded.
    wipe_secret(key_literal);
    if (!bound.ok()) return bound;
    if (auto r = attach->run(); !r.ok()) return r;
    Status exported = source.exec("SELECT sqlcipher_export('pelmiran_export');");
    if (exported.ok()) {
        // sqlcipher_export leaves user_version behind; carry it over as a plain integer.
        auto version = source.query_int64("PRAGMA main.user_version");
        if (version.ok() && version.value() != 0)
            exported = source.exec(
                "PRAGMA pelmiran_export.user_version = " + std::to_string(version.value()) + ";");
    }
    // Runs after a failed export too; otherwise the alias would stay attached and the next export
    // on this connection could not use it. The export's error takes precedence over the detach's.
    Status detached = source.exec("DETACH DATABASE pelmiran_export;");
    if (!exported.ok()) return exported;
    return detached;
}

}  // namespace pelmiran
