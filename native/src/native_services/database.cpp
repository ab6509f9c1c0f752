#include "native_services/database.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "db/opener.h"
#include "fs_util/posix_file.h"
#include "native_services/crash_points.h"
#include "native_services/service_connection.h"
#include "text/lossy_utf8.h"
#include "workspace_security.h"

namespace pelmiran {
namespace {

using std::chrono::system_clock;

std::tm utc_fields(system_clock::time_point time, long long* subsecond_ns) {
    const auto since = time.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    *subsecond_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}

// Copies the whole of `in` into `out`: a copy-on-write clone where the file system offers
// one, else the kernel's in-place copy, else plain reads and writes. Answers the bytes copied
// or the errno of the failure.
Result<std::uint64_t> copy_whole_file(int in, int out, std::uint64_t size, int* err) {
    if (::ioctl(out, FICLONE, in) == 0) return size;
    std::uint64_t copied = 0;
    bool kernel_copy = true;
    std::array<char, 1 << 16> buf{};
    for (;;) {
        ssize_t n;
        if (kernel_copy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                         errno == EOPNOTSUPP)) {
                kernel_copy = false;
                continue;
            }
        } else {
            n = ::read(in, buf.data(), buf.size());
            if (n > 0) {
                if (int w = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); w != 0) {
                    *err = w;
                    return Err(os_error(w));
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return Err(os_error(errno));
        }
        if (n == 0) return copied;
        copied += static_cast<std::uint64_t>(n);
    }
}

// The whole backup file road after the name is chosen: exclusive creation, copy, file and
// folder synchronisation. On any failure after creation the file is removed again.
Result<std::uint64_t> write_backup_copy(const fs::path& database, const fs::path& backup,
                                        const fs::path& folder) {
    FileDescriptor in(::open(database.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return Err("Failed to copy database backup: " + os_error(errno));
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) return Err("Failed to copy database backup: " + os_error(errno));

    // Created exclusively: a file that appears under the same name at any moment, also a
    // dangling link, is never written through.
    FileDescriptor out(
        ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777));
    if (!out.valid()) {
        if (errno == EEXIST) return Err("Refusing to overwrite an existing encrypted backup");
        return Err("Failed to copy database backup: " + os_error(errno));
    }
    auto fail = [&](int err) -> Result<std::uint64_t> {
        out.close();
        ::unlink(backup.c_str());
        return Err("Failed to copy database backup: " + os_error(err));
    };
    int err = 0;
    auto copied = copy_whole_file(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size), &err);
    if (!copied.ok()) return fail(err);
    crash_point("backup.copied");
    if (int e = full_sync(out.get()); e != 0) return fail(e);
    if (int e = out.close(); e != 0) return fail(e);
    if (int e = sync_directory(folder); e != 0) return fail(e);
    return copied.value();
}

// Runs the TRUNCATE checkpoint and requires it to have moved every frame: a busy reader or
// writer elsewhere would leave committed pages only in the log, and the copy of the main
// file alone would then silently miss them.
Status full_checkpoint(Database& db) {
    constexpr std::string_view kPrefix = "Failed to checkpoint database before backup: ";
    auto st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    if (!st.ok()) return Err(std::string(kPrefix) + st.error());
    auto row = st->step();
    if (!row.ok()) return Err(std::string(kPrefix) + row.error());
    if (!row.value()) return Err(std::string(kPrefix) + "Query returned no rows");
    const auto busy = st->column_int64(0), log = st->column_int64(1), done = st->column_int64(2);
    if (busy != 0 || log != done) {
        return Err(fmt::format("{}the write-ahead log is in use and could not be emptied (busy {}, {} of {} "
                               "frames checkpointed)",
                               kPrefix, busy, done, log));
    }
    return Ok();
}

// Holds a read snapshot taken while the write-ahead log is empty. Such a reader reads the
// main file alone, and SQLite lets no checkpoint of any other connection write into the main
// file while it lasts, so the file cannot change under the copy.
class FrozenMainFile {
public:
    explicit FrozenMainFile(Database& db) : db_(db) {}
    ~FrozenMainFile() {
        if (open_) (void)db_.exec("COMMIT");
    }
    Status freeze(const fs::path& database) {
        constexpr std::string_view kPrefix = "Failed to checkpoint database before backup: ";
        if (auto r = db_.exec("BEGIN"); !r.ok()) return Err(std::string(kPrefix) + r.error());
        open_ = true;
        if (auto r = db_.query_int64("SELECT COUNT(*) FROM sqlite_master"); !r.ok())
            return Err(std::string(kPrefix) + r.error());
        struct stat st{};
        const fs::path wal = database.string() + "-wal";
        if (::stat(wal.c_str(), &st) == 0 && st.st_size != 0)
            return Err(std::string(kPrefix) + "another connection wrote to the workspace during the checkpoint");
        return Ok();
    }

private:
    Database& db_;
    bool open_ = false;
};

}  // namespace

std::string backup_stamp(system_clock::time_point time) {
    long long ns = 0;
    const std::tm tm = utc_fields(time, &ns);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ns / 1000000);
}

std::string rfc3339_utc(system_clock::time_point time) {
    long long ns = 0;
    const std::tm tm = utc_fields(time, &ns);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (ns % 1000000 == 0 && ns != 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0 && ns != 0) out += fmt::format(".{:06}", ns / 1000);
    else if (ns != 0) out += fmt::format(".{:09}", ns);
    return out + "+00:00";
}

Result<std::string> initialize_database(NativeState& state, std::string_view window_label,
                                        std::string_view workspace_path) {
    return initialize_database(state, *default_protected_key_store(), window_label, workspace_path);
}

Result<std::string> initialize_database(NativeState& state, ProtectedKeyStore& keys,
                                        std::string_view window_label, std::string_view workspace_path) {
    // The reference is dropped at once; the connection stays in the cache.
    auto handle =
        open_workspace_connection(state.connections, *state.authorizations, keys, window_label, workspace_path);
    if (!handle.ok()) return handle.take_error();
    return std::string(kDatabaseInitialized);
}

Result<Json> backup_workspace_database(NativeState& state, std::string_view window_label,
                                       std::string_view workspace_path) {
    return backup_workspace_database(state, *default_protected_key_store(), window_label, workspace_path,
                                     [] { return system_clock::now(); });
}

Result<Json> create_database_backup(NativeState& state, std::string_view window_label,
                                    std::string_view workspace_path) {
    return backup_workspace_database(state, window_label, workspace_path);
}

Result<Json> backup_workspace_database(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label, std::string_view workspace_path,
                                       const UtcClock& clock) {
    const fs::path folder{std::string(workspace_path)};
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return Err("Workspace directory does not exist: " + std::string(workspace_path));
    const fs::path database = folder / kWorkspaceDatabaseName;

    auto locked = lock_workspace_connection(state, keys, window_label, workspace_path);
    if (!locked.ok()) return locked.take_error();
    Database& db = locked->db();

    if (auto r = full_checkpoint(db); !r.ok()) return r.take_error();
    if (!fs::exists(database, ec)) return Err("Workspace database file does not exist after initialization");
    FrozenMainFile frozen(db);
    if (auto r = frozen.freeze(database); !r.ok()) return r.take_error();

    const fs::path backup = folder / (std::string(kBackupFilePrefix) + backup_stamp(clock()) + ".db");
    auto written = write_backup_copy(database, backup, folder);
    if (!written.ok()) return written.take_error();

    auto verified = [&]() -> Status {
        std::error_code cec;
        const fs::path canonical = fs::canonical(folder, cec);
        if (cec) return Err("Unable to resolve workspace for backup verification: " + cec.message());
        auto key = load_workspace_key(keys, canonical);
        if (!key.ok()) return key.take_error();
        if (!key.value()) return Err(std::string(kRecoveryNoWorkspaceKey));
        auto checked = verify_encrypted_database(backup, *key.value());
        wipe_secret(*key.value());
        return checked;
    }();
    if (!verified.ok()) {
        ::unlink(backup.c_str());
        (void)sync_directory(folder);
        return Err("Encrypted backup verification failed: " + verified.error());
    }

    Json result = Json::object();
    result["backupPath"] = path_text(backup);
    result["bytesWritten"] = written.value();
    result["createdAt"] = rfc3339_utc(clock());
    result["sourcePath"] = path_text(database);
    return result;
}

// ---- integrity ----

Result<Json> database_integrity_report(Database& db) {
    auto quick = [&]() -> Result<std::string> {
        auto st = db.prepare("PRAGMA quick_check");
        if (!st.ok()) return st.take_error();
        auto row = st->step();
        if (!row.ok()) return row.take_error();
        if (!row.value()) return Err("Query returned no rows");
        if (st->column_is_null(0)) return Err("Invalid column type Null at index: 0, name: quick_check");
        return st->column_text(0);
    }();
    if (!quick.ok()) return Err("Database quick_check failed: " + quick.error());

    Json violations = Json::array();
    {
        auto st = db.prepare("PRAGMA foreign_key_check");
        if (!st.ok()) return Err("Foreign key check prepare failed: " + st.error());
        bool first = true;
        for (;;) {
            auto row = st->step();
            if (!row.ok()) {
                return Err((first ? "Foreign key check query failed: " : "Foreign key check row failed: ") +
                           row.error());
            }
            first = false;
            if (!row.value()) break;
            // Tables without row ids report a NULL row id, which no violation record can carry.
            static constexpr std::array<int, 4> kTypes = {SQLITE_TEXT, SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER};
            for (int i = 0; i < 4; ++i) {
                if (st->column_type(i) != kTypes[i]) {
                    const char* type = st->column_is_null(i) ? "Null" : "Text";
                    if (st->column_type(i) == SQLITE_INTEGER) type = "Integer";
                    return Err(fmt::format("Foreign key check row failed: Invalid column type {} at index: {}, "
                                           "name: {}",
                                           type, i, st->column_name(i)));
                }
            }
            Json v = Json::object();
            v["fkid"] = st->column_int64(3);
            v["parent"] = st->column_text(2);
            v["rowid"] = st->column_int64(1);
            v["table"] = st->column_text(0);
            violations.push_back(std::move(v));
        }
    }

    auto count = [&](std::string_view sql) -> std::int64_t {
        auto r = db.query_int64(sql);
        return r.ok() ? r.value() : 0;
    };
    const std::int64_t migration_count = count("SELECT COUNT(*) FROM schema_migrations");
    const std::int64_t latest = count("SELECT COALESCE(MAX(version),0) FROM schema_migrations");
    const std::int64_t tables =
        count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");

    Json report = Json::object();
    report["healthy"] = quick.value() == "ok" && violations.empty();
    report["foreignKeyViolations"] = std::move(violations);
    report["latestMigration"] = latest;
    report["migrationCount"] = migration_count;
    report["quickCheck"] = quick.value();
    report["tableCount"] = tables;
    return report;
}

Result<Json> check_database_integrity(NativeState& state, std::string_view window_label,
                                      std::string_view workspace_path) {
    return check_database_integrity(state, *default_protected_key_store(), window_label, workspace_path);
}

Result<Json> check_database_integrity(NativeState& state, ProtectedKeyStore& keys,
                                      std::string_view window_label, std::string_view workspace_path) {
    auto locked = lock_workspace_connection(state, keys, window_label, workspace_path);
    if (!locked.ok()) return locked.take_error();
    return database_integrity_report(locked->db());
}

}  // namespace pelmiran
