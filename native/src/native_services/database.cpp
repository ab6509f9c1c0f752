#include "native_services/database.h"
#include "db/storage_failure.h"
#include "recovery_required.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crypto/crypto.h"
#include "db/encrypted_file.h"
#include "db/frozen_main_file.h"
#include "fs_util/crash_points.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "native_services/service_connection.h"
#include "text/lossy_utf8.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/opener.h"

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

// Backups under way in this process, by temporary path: the sweep never opens one of them
// (closing a descriptor of a file drops this process's record locks on it).
std::mutex g_in_flight_mutex;
std::set<std::string> g_in_flight;

class InFlightBackup {
  public:
    explicit InFlightBackup(std::string path) : path_(std::move(path)) {
        std::lock_guard lock(g_in_flight_mutex);
        g_in_flight.insert(path_);
    }
    ~InFlightBackup() {
        std::lock_guard lock(g_in_flight_mutex);
        g_in_flight.erase(path_);
    }
    InFlightBackup(const InFlightBackup&) = delete;
    InFlightBackup& operator=(const InFlightBackup&) = delete;

  private:
    std::string path_;
};

bool in_flight(const std::string& path) {
    std::lock_guard lock(g_in_flight_mutex);
    return g_in_flight.count(path) != 0;
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

bool is_backup_temporary(std::string_view name) {
    return name.starts_with(".") && name.substr(1).starts_with(kBackupFilePrefix) &&
           name.ends_with(kTemporarySuffix);
}

// Removes what killed backups left in the folder: temporaries (and the log files their
// verification made) whose writer is gone. A writer holds an exclusive flock on its
// temporary for as long as it runs, in this process or another, so a temporary whose lock
// can be taken belongs to nobody. Anything that is not a regular file is left alone.
void sweep_stale_backup_temporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        std::string_view base = name;
        for (std::string_view suffix : kCompanionSuffixes)
            if (base.ends_with(suffix)) base.remove_suffix(suffix.size());
        if (!is_backup_temporary(base)) continue;
        const fs::path base_path = folder / std::string(base);
        if (in_flight(base_path.native())) continue;
        if (base.size() != name.size()) {
            // A log file whose temporary is already gone serves no one.
            struct stat st {};
            if (::lstat(base_path.c_str(), &st) != 0 && errno == ENOENT)
                (void)::unlink((folder / name).c_str());
            continue;
        }
        FileDescriptor fd(
            ::open(base_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        for (std::string_view suffix : kCompanionSuffixes)
            (void)::unlink((base_path.native() + std::string(suffix)).c_str());
        (void)::unlink(base_path.c_str());
    }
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
        return Err(fmt::format(
            "{}the write-ahead log is in use and could not be emptied (busy {}, {} of {} "
            "frames checkpointed)",
            kPrefix, busy, done, log));
    }
    return Ok();
}

}  // namespace

Status checkpoint_for_backup(Database& db, const std::function<void(int)>& between_attempts) {
    // A reader elsewhere that holds an old snapshot usually lets go within moments. The first
    // try waits for it within the busy timeout; a few more tries, each waiting briefly, after a
    // growing pause (about 2.5 s in all) stay well inside the command's time.
    constexpr int kPausesMs[] = {50, 100, 200, 400, 800};
    constexpr int kRetryBusyMs = 200;
    Status done = full_checkpoint(db);
    if (done.ok()) return done;
    (void)db.set_busy_timeout(kRetryBusyMs);
    for (int attempt = 0; !done.ok() && attempt < static_cast<int>(std::size(kPausesMs));
         ++attempt) {
        if (between_attempts)
            between_attempts(attempt + 1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kPausesMs[attempt]));
        done = full_checkpoint(db);
    }
    (void)db.set_busy_timeout(kBusyTimeoutMs);
    return done;
}

namespace {

Result<std::string> random_suffix() {
    PELMIRAN_TRY_ASSIGN(auto bytes, random_bytes(8));
    return hex_lower(bytes.data(), bytes.size());
}

}  // namespace

std::string backup_stamp(system_clock::time_point time) {
    long long ns = 0;
    const std::tm tm = utc_fields(time, &ns);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ns / 1000000);
}

std::string rfc3339_utc(system_clock::time_point time) {
    long long ns = 0;
    const std::tm tm = utc_fields(time, &ns);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (ns % 1000000 == 0 && ns != 0)
        out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0 && ns != 0)
        out += fmt::format(".{:06}", ns / 1000);
    else if (ns != 0)
        out += fmt::format(".{:09}", ns);
    return out + "+00:00";
}

Result<std::string> initialize_database(NativeState& state, ProtectedKeyStore& keys,
                                        std::string_view window_label,
                                        std::string_view workspace_path) {
    // The reference is dropped at once; the connection stays in the cache.
    auto opened = open_workspace_connection(state.connections, *state.authorizations, keys,
                                            window_label, workspace_path);
    if (!opened.ok()) {
        // A full or read-only disk is said in words; SQLite's "unable to open database file"
        // would tell the lawyer nothing.
        if (opened.is(ErrorCode::StorageFull))
            return Error::with_code(std::string(kStorageFullText), ErrorCode::StorageFull);
        if (opened.is(ErrorCode::ReadOnly))
            return Error::with_code(std::string(kReadOnlyText), ErrorCode::ReadOnly);
        return opened.take_error();
    }
    return std::string(kDatabaseInitialized);
}

Result<Json> create_database_backup(NativeState& state, ProtectedKeyStore& keys,
                                    std::string_view window_label,
                                    std::string_view workspace_path) {
    return backup_workspace_database(state, keys, window_label, workspace_path,
                                     [] { return system_clock::now(); });
}

Result<Json> backup_workspace_database(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path, const UtcClock& clock) {
    if (workspace_path.find('\0') != std::string_view::npos) return Err(std::string(kPathHoldsNul));
    const fs::path folder{std::string(workspace_path)};
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return Err("Workspace directory does not exist: " + std::string(workspace_path));
    const fs::path database = folder / kWorkspaceDatabaseName;

    auto locked = lock_workspace_connection(state, keys, window_label, workspace_path);
    PELMIRAN_TRY(locked);
    Database& db = locked->db();

    PELMIRAN_TRY(checkpoint_for_backup(db));
    struct stat db_stat {};
    if (::stat(database.c_str(), &db_stat) != 0)
        return Err("Workspace database file does not exist after initialization");
    sweep_stale_backup_temporaries(folder);

    const std::string name = std::string(kBackupFilePrefix) + backup_stamp(clock()) + ".db";
    const fs::path backup = folder / name;
    struct stat existing {};
    if (::lstat(backup.c_str(), &existing) == 0 || errno != ENOENT)
        return Err("Refusing to overwrite an existing encrypted backup");

    // The copy is written and proven under a private name and only then takes the final
    // one, so a file under a backup's name is always a complete, verified backup, also
    // after a crash at any moment.
    auto suffix = random_suffix();
    if (!suffix.ok()) return Err("Failed to copy database backup: " + suffix.error());
    const fs::path temporary =
        folder / ("." + name + "." + suffix.value() + std::string(kTemporarySuffix));
    InFlightBackup marked(temporary.native());
    FileDescriptor out(::open(temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              kOwnerOnlyFileMode));
    if (!out.valid()) return Err("Failed to copy database backup: " + os_error(errno));
    bool keep = false;
    struct Cleanup {
        const fs::path& path;
        bool& keep;
        ~Cleanup() {
            if (keep) return;
            for (std::string_view suffix : kCompanionSuffixes)
                (void)::unlink((path.native() + std::string(suffix)).c_str());
            (void)::unlink(path.c_str());
        }
    } cleanup{temporary, keep};
    // Held until the end: the sweep of another backup leaves a locked temporary alone.
    if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0)
        return Err("Failed to copy database backup: " + os_error(errno));
    crash_point(crash_steps::kBackupTemporaryCreated);

    std::uint64_t copied = 0;
    {
        FrozenMainFile frozen(db);
        if (auto r = frozen.freeze(database); !r.ok())
            return Err("Failed to checkpoint database before backup: " + r.error());
        auto written = db.copy_main_file(out.get());
        if (!written.ok()) return Err("Failed to copy database backup: " + written.error());
        copied = written.value();
    }
    crash_point(crash_steps::kBackupCopied);

    auto verified = [&]() -> Status {
        std::error_code cec;
        const fs::path canonical = fs::canonical(folder, cec);
        if (cec)
            return Err("Unable to resolve workspace for backup verification: " + cec.message());
        PELMIRAN_TRY_ASSIGN(auto key, load_workspace_key(keys, canonical));
        if (!key) return Error::recovery_required(kRecoveryNoWorkspaceKey);
        auto checked = verify_encrypted_database(temporary, *key);
        wipe_secret(*key);
        return checked;
    }();
    if (!verified.ok()) return Err("Encrypted backup verification failed: " + verified.error());
    crash_point(crash_steps::kBackupVerified);
    if (int e = full_sync(out.get()); e != 0)
        return Err("Failed to copy database backup: " + os_error(e));
    crash_point(crash_steps::kBackupSynced);

    if (int e = rename_no_replace(temporary, backup); e != 0) {
        if (e == EEXIST) return Err("Refusing to overwrite an existing encrypted backup");
        return Err("Failed to copy database backup: " + os_error(e));
    }
    keep = true;
    crash_point(crash_steps::kBackupRenamed);
    if (int e = sync_directory(folder); e != 0) {
        (void)::unlink(backup.c_str());
        return Err("Failed to copy database backup: " + os_error(e));
    }
    out.close();

    Json result = Json::object();
    result["backupPath"] = path_text(backup);
    result["bytesWritten"] = copied;
    result["createdAt"] = rfc3339_utc(clock());
    result["sourcePath"] = path_text(database);
    return result;
}

// ---- integrity ----

namespace {

Result<std::string> first_quick_check_row(Database& db) {
    PELMIRAN_TRY_ASSIGN(auto st, db.prepare("PRAGMA quick_check"));
    PELMIRAN_TRY_ASSIGN(auto row, st.step());
    if (!row) return Err("Query returned no rows");
    if (st.column_is_null(0)) return Err("Invalid column type Null at index: 0, name: quick_check");
    return st.column_text(0);
}

}  // namespace

Result<Json> database_integrity_report(Database& db) {
    auto quick = first_quick_check_row(db);
    if (!quick.ok()) return Err("Database quick_check failed: " + quick.error());

    Json violations = Json::array();
    {
        auto st = db.prepare("PRAGMA foreign_key_check");
        if (!st.ok()) return Err("Foreign key check prepare failed: " + st.error());
        bool first = true;
        for (;;) {
            auto row = st->step();
            if (!row.ok()) {
                return Err((first ? "Foreign key check query failed: "
                                  : "Foreign key check row failed: ") +
                           row.error());
            }
            first = false;
            if (!row.value()) break;
            // Tables without row ids report a NULL row id, which no violation record can carry.
            auto row_failed = [](const std::string& cause) {
                return Err("Foreign key check row failed: " + cause);
            };
            auto table = st->read_named<std::string>(0);
            if (!table) return row_failed(table.error());
            auto rowid = st->read_named<std::int64_t>(1);
            if (!rowid) return row_failed(rowid.error());
            auto parent = st->read_named<std::string>(2);
            if (!parent) return row_failed(parent.error());
            auto fkid = st->read_named<std::int64_t>(3);
            if (!fkid) return row_failed(fkid.error());
            Json v = Json::object();
            v["fkid"] = *fkid;
            v["parent"] = *parent;
            v["rowid"] = *rowid;
            v["table"] = *table;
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

namespace {

// A connection keeps the full-text index's structure cached between statements; once
// another connection has written the index, that connection's quick_check can call a sound
// index "malformed". Such a report is only believed when a connection of its own, opened
// now, finds it again: its quick_check, and the index's own 'integrity-check' command for
// every full-text table. Answers the fresh connection's first row ("ok" when the report
// did not survive); the caller's connection is left as it was.
Result<std::string> confirm_full_text_report(Database& cached, ProtectedKeyStore& keys,
                                             std::string_view workspace_path) {
    const char* file = sqlite3_db_filename(cached.raw(), "main");
    if (file == nullptr || *file == '\0') return Err("the database has no file");
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(std::string(workspace_path)), ec);
    if (ec) return Err("Unable to resolve workspace: " + ec.message());
    PELMIRAN_TRY_ASSIGN(auto key, load_workspace_key(keys, canonical));
    if (!key) return Error::recovery_required(kRecoveryNoWorkspaceKey);
    auto fresh = open_existing_database(fs::path(file));
    if (!fresh.ok()) {
        wipe_secret(*key);
        return fresh.take_error();
    }
    Status keyed = apply_workspace_key(fresh.value(), *key);
    wipe_secret(*key);
    PELMIRAN_TRY(keyed);
    PELMIRAN_TRY_ASSIGN(std::string row, first_quick_check_row(fresh.value()));
    if (row != "ok") return row;

    std::vector<std::string> tables;
    {
        PELMIRAN_TRY_ASSIGN(auto st, fresh->prepare("SELECT name FROM sqlite_master WHERE "
                                                    "type='table' AND sql LIKE '%USING fts5%'"));
        for (;;) {
            PELMIRAN_TRY_ASSIGN(bool more, st.step());
            if (!more) break;
            tables.push_back(st.column_text(0));
        }
    }
    for (const std::string& table : tables) {
        // The name comes from the schema, quoted as an identifier; nothing is written.
        std::string quoted = "\"";
        for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        Status checked =
            fresh->exec("INSERT INTO " + quoted + "(" + quoted + ") VALUES('integrity-check')");
        if (checked.ok()) continue;
        // A busy writer keeps the command from running; the fresh quick_check has already
        // read the index through the same test and stands.
        const int code = primary_error_code(fresh.value());
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) continue;
        return "malformed inverted index for FTS5 table main." + table + ": " + checked.error();
    }
    return std::string("ok");
}

}  // namespace

Result<Json> check_database_integrity(NativeState& state, ProtectedKeyStore& keys,
                                      std::string_view window_label,
                                      std::string_view workspace_path) {
    PELMIRAN_TRY_ASSIGN(auto locked,
                        lock_workspace_connection(state, keys, window_label, workspace_path));
    PELMIRAN_TRY_ASSIGN(Json report, database_integrity_report(locked.db()));
    const std::string first = report["quickCheck"].get<std::string>();
    if (first == "ok" || first.find("FTS5") == std::string::npos) return report;
    auto confirmed = confirm_full_text_report(locked.db(), keys, workspace_path);
    // When the confirmation cannot run, the first report stands as it was.
    if (!confirmed.ok()) return report;
    report["quickCheck"] = confirmed.value();
    report["healthy"] = confirmed.value() == "ok" && report["foreignKeyViolations"].empty();
    return report;
}

}  // namespace pelmiran
