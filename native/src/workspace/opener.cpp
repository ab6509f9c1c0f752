#include "workspace/opener.h"
#include "crypto/secret_text.h"
#include "recovery_required.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app_log.h"
#include "db/encrypted_file.h"
#include "db/frozen_main_file.h"
#include "db/migration_runner.h"
#include "db/schema_probes.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "text/lossy_utf8.h"
#include "workspace/approval.h"
#include "workspace/database_files.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/plaintext_conversion.h"
#include "workspace/restore_activation.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

// The ledger version after which the destructive migrations begin.
constexpr std::int64_t kLastVersionBeforeDestructive = 12;

constexpr std::string_view kConnectionPragmas =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA trusted_schema = OFF;";

// SQLite writes its files in whole pages of 512 to 65,536 bytes, so a database file (plaintext
// or encrypted) is a positive multiple of 512 bytes long; anything else is not a database.
constexpr off_t kSmallestPage = 512;

// The refusal for an empty file, or one that is no database, at the database's name. It
// names the newest backup of the folder, so the lawyer knows one exists and which.
Error empty_or_damaged(const fs::path& folder) {
    const auto backups = list_workspace_backups(folder);
    if (backups.empty())
        return Error::with_code(std::string(kRecoveryDatabaseEmptyNoBackup),
                                ErrorCode::DatabaseDamaged);
    return Error::with_code(
        fmt::format(fmt::runtime(kRecoveryDatabaseEmptyOrDamaged), backups.front().name,
                    local_date_time_text(backups.front().created)),
        ErrorCode::DatabaseDamaged);
}

// The refusal for a database that opened and then failed a read as damaged. SQLite's report
// names tables and pages, which tell the lawyer nothing and support a great deal: it goes to
// the log only.
Error damaged_database(Database& db) {
    std::string report;
    if (auto st = db.prepare("PRAGMA integrity_check(20)"); st.ok()) {
        while (true) {
            auto row = st->step();
            if (!row.ok()) {
                report += (report.empty() ? "" : "; ") + row.error();
                break;
            }
            if (!row.value()) break;
            report += (report.empty() ? "" : "; ") + st->column_text(0);
        }
    } else {
        report = st.error();
    }
    // One log line: the report's rows and the lines within them joined.
    for (char& c : report)
        if (c == '\n') c = ' ';
    log_error("Workspace database integrity check failed: " + report);
    return Error::with_code(std::string(kRecoveryDatabaseDamaged), ErrorCode::DatabaseDamaged);
}

// An opening step's failure with what it says about the storage (a read-only or full disk),
// unless the step already answered a code of its own; a read refused as damaged answers the
// damaged text instead of SQLite's.
Error opening_failure(Database& db, Error error) {
    if (!error.is(ErrorCode::Failed)) return error;
    if (read_failed_as_damaged(db)) return damaged_database(db);
    error.code = storage_failure_code(db);
    return error;
}

// Copies the connection's main file into the new file `to` (created exclusively) through
// SQLite's own descriptor and synchronises it. Answers the failure text of the step that
// failed.
Status copy_to_new_file(Database& from, const fs::path& to) {
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kOwnerOnlyFileMode));
    if (!out.valid()) return Err("Unable to create migration archive safely: " + os_error(errno));
    if (auto copied = from.copy_main_file(out.get()); !copied.ok())
        return Err("Unable to write migration archive: " + copied.error());
    if (int e = full_sync(out.get()))
        return Err("Unable to flush migration archive: " + os_error(e));
    if (int e = out.close()) return Err("Unable to flush migration archive: " + os_error(e));
    return Ok();
}

// A checkpoint that leaves frames in the write-ahead log would make the byte copy miss
// committed pages, so anything short of a complete one refuses the archive.
Status checkpoint_fully(Database& db) {
    auto st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    if (!st.ok())
        return Err("Unable to checkpoint database before migration archive: " + st.error());
    auto row = st->step();
    if (!row.ok())
        return Err("Unable to checkpoint database before migration archive: " + row.error());
    if (!row.value())
        return Err("Unable to checkpoint database before migration archive: no checkpoint result");
    const std::int64_t busy = st->column_int64(0), log = st->column_int64(1),
                       done = st->column_int64(2);
    if (busy != 0 || log != done) {
        return Err(
            fmt::format("Unable to checkpoint database before migration archive: the checkpoint "
                        "did not complete "
                        "(busy {}, {} log frames, {} checkpointed)",
                        busy, log, done));
    }
    return Ok();
}

struct OpeningContext {
    ProtectedKeyStore& keys;
    std::span<const Migration> migrations;
    // Another cached connection of the process is on the same folder (a scheduled restore
    // then waits for it to close).
    bool folder_open_elsewhere = false;
};

Status archive_before_destructive_migrations(OpeningContext& ctx, Database& db,
                                             std::string_view uuid) {
    if (auto r = converge_workspace_uuid_setting(db, uuid); !r.ok()) return r;

    auto file = db.query_text("SELECT file FROM pragma_database_list WHERE name = 'main'");
    if (!file.ok())
        return Err("Unable to locate workspace database for migration archive: " + file.error());
    if (!file.value() || file.value()->empty())
        return Err("Migration archive requires a file-backed workspace database");

    char* resolved = ::realpath(file.value()->c_str(), nullptr);
    if (!resolved)
        return Err("Unable to resolve workspace database for migration archive: " +
                   os_error(errno));
    const fs::path database(resolved);
    std::free(resolved);
    const fs::path folder = database.parent_path();
    if (folder.empty()) return Err("Workspace database has no parent directory");

    PELMIRAN_TRY_ASSIGN(auto loaded, load_workspace_key(ctx.keys, folder));
    if (!loaded) return Error::recovery_required(kRecoveryNoWorkspaceKey);
    SecretText key{std::move(*loaded)};

    const fs::path archive = folder / migration_archive_name(uuid);
    const fs::path draft = fs::path(archive.native() + ".tmp");

    if (auto r = checkpoint_fully(db); !r.ok()) return r;

    if (file_exists(archive)) {
        if (auto v = verify_migration_archive(archive, key.text(), uuid); !v.ok())
            return Err(
                "Existing migration archive failed verification; refusing destructive migration: " +
                v.error());
        return Ok();  // an archive from an earlier attempt is reused
    }
    if (file_exists(draft)) {
        if (verify_migration_archive(draft, key.text(), uuid).ok()) {
            if (::rename(draft.c_str(), archive.c_str()) != 0)
                return Err("Unable to activate verified migration archive: " + os_error(errno));
            return Ok();
        }
        if (::unlink(draft.c_str()) != 0)
            return Err("Unable to clear invalid migration archive draft: " + os_error(errno));
    }

    {
        // No other connection may checkpoint into the main file while it is copied.
        FrozenMainFile frozen(db);
        if (auto r = frozen.freeze(database); !r.ok())
            return Err("Unable to checkpoint database before migration archive: " + r.error());
        if (auto r = copy_to_new_file(db, draft); !r.ok()) return r;
    }
    if (auto v = verify_migration_archive(draft, key.text(), uuid); !v.ok()) {
        ::unlink(draft.c_str());
        return Err("Migration archive failed decryption or integrity verification: " + v.error());
    }
    if (::rename(draft.c_str(), archive.c_str()) != 0)
        return Err("Unable to activate migration archive: " + os_error(errno));
    if (int e = sync_directory(folder))
        return Err("Unable to flush migration archive directory: " + os_error(e));
    if (auto v = verify_migration_archive(archive, key.text(), uuid); !v.ok())
        return Err(
            "Activated migration archive failed verification; refusing destructive migration: " +
            v.error());
    return Ok();
}

// Whether the failed read of the ledger's maximum met a damaged file rather than no ledger or
// an empty one: SQLite called the page malformed or undecryptable, or the table is there and
// still failed with a generic error (what a page that fails its check can answer).
bool ledger_unreadable(Database& db) {
    const int code = primary_error_code(db);
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return true;
    if (code != SQLITE_ERROR) return false;
    auto exists = table_exists(db, "schema_migrations");
    return exists.ok() && exists.value();
}

Status bring_schema_up_to_date(OpeningContext& ctx, Database& db, std::string_view uuid) {
    const auto& list = ctx.migrations;
    const std::int64_t latest = list.empty() ? 0 : list.back().version;

    std::optional<std::int64_t> current;
    if (auto max = db.query_int64("SELECT MAX(version) FROM schema_migrations"); max.ok())
        current = max.value();
    else if (ledger_unreadable(db))
        // A ledger that cannot be read is not an absent one: taking it for a workspace of the
        // earlier generation would start an archive and a migration of a damaged file.
        return damaged_database(db);

    if (current) {
        std::int64_t count = 0;
        if (auto st =
                db.prepare("SELECT COUNT(*) FROM schema_migrations WHERE version BETWEEN 1 AND ?1");
            st.ok()) {
            (void)st->bind_int64(1, latest);
            if (auto row = st->step(); row.ok() && row.value()) count = st->column_int64(0);
        }
        if (*current >= latest && count == static_cast<std::int64_t>(list.size())) {
            PELMIRAN_TRY_ASSIGN(auto outbox, table_exists(db, "run_outbox"));
            if (outbox) {
                if (auto r = converge_run_outbox_columns(db); !r.ok()) return r;
            }
            return converge_workspace_uuid_setting(db, uuid);
        }
        if (*current == kLastVersionBeforeDestructive) {
            if (auto r = archive_before_destructive_migrations(ctx, db, uuid); !r.ok()) return r;
            return run_workspace_migrations(db, uuid, list);
        }
    }

    for (std::string_view name : legacy_table_names()) {
        PELMIRAN_TRY_ASSIGN(auto exists, table_exists(db, name));
        if (exists) {
            if (auto r = archive_before_destructive_migrations(ctx, db, uuid); !r.ok()) return r;
            break;
        }
    }
    return run_workspace_migrations(db, uuid, list);
}

// After a conversion: prove the converted database once more, then remove the plaintext
// rollback copy and the journal. A plaintext copy that this opening did not produce (or
// settle) is left where it is: it may be the only copy of data that never reached the
// encrypted database, and deleting it is not this opening's call.
Status finish_conversion(Database& db, const fs::path& folder, bool converted_here) {
    const fs::path copy = folder / kPlaintextBackupCopyName;
    const fs::path journal = folder / kConversionJournalName;
    const bool has_copy = file_exists(copy), has_journal = file_exists(journal);
    if (!has_copy && !has_journal) return Ok();
    // The journal exists from a conversion's first step until this check, so with it the copy
    // is the conversion's own even when an earlier opening was cut short after activating.
    if (has_copy && !converted_here && !has_journal) return Ok();

    auto check = db.query_text("PRAGMA integrity_check");
    if (!check.ok()) return Err("Post-migration integrity check failed: " + check.error());
    if (check.value().value_or("") != "ok")
        return Err("Post-migration integrity check failed: " + check.value().value_or(""));
    auto violations = db.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
    if (!violations.ok())
        return Err("Post-migration foreign-key check failed: " + violations.error());
    if (violations.value() > 0)
        return Err("Post-migration foreign-key validation found violations");

    if (has_copy && ::unlink(copy.c_str()) != 0 && errno != ENOENT)
        return Err("Migration is verified but its plaintext rollback copy could not be removed: " +
                   os_error(errno));
    if (has_journal && ::unlink(journal.c_str()) != 0 && errno != ENOENT)
        return Err("Unable to clear migration journal: " + os_error(errno));
    return Ok();
}

// The first read of the database failed to decrypt. Either the key does not fit, or the file
// is not the workspace's database at all (random bytes, another program's file). A backup of
// the folder that opens with the same key tells them apart: the key is then the workspace's,
// and the file is what is wrong. Only the backup's first page is read.
Error key_cannot_decrypt(const fs::path& folder, std::string_view key) {
    const auto backups = list_workspace_backups(folder);
    if (!backups.empty()) {
        if (auto backup = open_existing_database(backups.front().path); backup.ok()) {
            if (apply_workspace_key(backup.value(), key).ok() &&
                backup->query_int64("SELECT COUNT(*) FROM sqlite_master").ok())
                return empty_or_damaged(folder);
        }
    }
    return Error::recovery_required(kRecoveryKeyCannotDecrypt);
}

// The database, its side files, the identity file and the backups are the owner's alone,
// also when an earlier version or another umask made them readable to others. By name, with
// no descriptor of ours: closing one would drop the process's record locks on the file.
void narrow_workspace_files(const fs::path& folder, const fs::path& database) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"})
        (void)narrow_to_owner(database.native() + std::string(suffix));
    (void)narrow_to_owner(folder / kWorkspaceManifestName);
    for (const WorkspaceBackup& backup : list_workspace_backups(folder))
        (void)narrow_to_owner(backup.path);
}

// Steps 5 to 16 of an opening: everything between the cache miss and the insertion.
Result<Database> prepare_workspace_database(OpeningContext& ctx, const fs::path& approved) {
    char* resolved = ::realpath(approved.c_str(), nullptr);
    if (!resolved) return Err("Unable to resolve workspace path: " + os_error(errno));
    const fs::path folder(resolved);
    std::free(resolved);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Err("Workspace path must be a directory");

    const fs::path database = folder / kWorkspaceDatabaseName;
    std::error_code ec;
    fs::create_directories(database.parent_path(), ec);
    if (ec) return Err("Failed to create DB directory: " + ec.message());
    PELMIRAN_TRY(check_workspace_database_files(database));

    PELMIRAN_TRY_ASSIGN(auto resolved_key, resolve_workspace_key(ctx.keys, folder));
    SecretText key{std::move(resolved_key)};

    bool converted_here = false;
    if (!file_exists(database)) {
        PELMIRAN_TRY_ASSIGN(auto settled, settle_interrupted_conversion(database, key.text()));
        converted_here = settled;
    }
    PELMIRAN_TRY(activate_scheduled_restore(database, key.text(), ctx.folder_open_elsewhere));

    // A new database is made only where there is no file at all. An empty file at the name
    // (a truncation, a failed copy or sync) or one that cannot be a database is refused before
    // SQLite sees it: SQLite would take an empty file for a new database and the workspace
    // would open empty, every matter silently gone.
    if (struct stat db_stat{}; ::lstat(database.c_str(), &db_stat) == 0 &&
                               (db_stat.st_size == 0 || db_stat.st_size % kSmallestPage != 0))
        return empty_or_damaged(folder);

    auto plaintext = inspect_database_header(database);
    PELMIRAN_TRY(plaintext);
    if (plaintext.value()) {
        PELMIRAN_TRY(convert_plaintext_database(database, key.text()));
        converted_here = true;
    }

    // Conversion and restore moved files; what now stands at the names is checked again, and
    // SQLite itself refuses a link at the database name.
    PELMIRAN_TRY(check_workspace_database_files(database));
    auto opened = Database::open(database.native(), Database::kDefaultFlags | SQLITE_OPEN_NOFOLLOW);
    if (!opened.ok()) return Err("Unable to open workspace database: " + opened.error());
    Database db = std::move(opened.value());
    narrow_workspace_files(folder, database);
    // Before keying and the first read, so a lock held elsewhere makes this wait instead of
    // failing at once.
    if (auto r = db.set_busy_timeout(kBusyTimeoutMs); !r.ok())
        return Err("Failed to set SQLite busy timeout: " + r.error());
    PELMIRAN_TRY(apply_workspace_key(db, key.text()));
    if (auto count = db.query_int64("SELECT COUNT(*) FROM sqlite_master"); !count.ok()) {
        // Only "file is not a database" means the key does not fit. Anything else (a lock,
        // an I/O error, memory) is an ordinary failure that must not send the user to a
        // recovery or restore.
        if (primary_error_code(db) == SQLITE_NOTADB) return key_cannot_decrypt(folder, key.text());
        return opening_failure(db, Err("Unable to open workspace database: " + count.error()));
    }
    if (auto r = db.exec(kConnectionPragmas); !r.ok())
        return opening_failure(db, Err("Failed to configure SQLite connection: " + r.error()));

    // The write-ahead-log switch has written the first page by now. A plaintext header here
    // means the process bound to a SQLite without encryption, which must never hold client data.
    PELMIRAN_TRY_ASSIGN(auto written_plain, connection_file_is_plaintext(db));
    if (written_plain)
        return Err(
            "Unable to open workspace database: the database library did not encrypt the "
            "workspace");

    PELMIRAN_TRY_ASSIGN(auto manifest, require_workspace_manifest(folder));
    const std::string& uuid = manifest.workspace_uuid;

    if (auto r = bring_schema_up_to_date(ctx, db, uuid); !r.ok())
        return opening_failure(db, r.take_error());
    if (auto r = finish_conversion(db, folder, converted_here); !r.ok())
        return opening_failure(db, r.take_error());
    return db;
}

}  // namespace

std::string migration_archive_name(std::string_view uuid) {
    return fmt::format("veyrun-matter-pre-v13-{}.db", uuid);
}

Status verify_migration_archive(const fs::path& archive, std::string_view key,
                                std::string_view uuid) {
    if (auto v = verify_encrypted_database(archive, key); !v.ok()) return v;
    auto db = open_existing_database(archive);
    if (!db.ok())
        return Err("Unable to open migration archive for identity verification: " + db.error());
    if (auto r = apply_workspace_key(db.value(), key); !r.ok())
        return Err("Unable to open migration archive for identity verification: " + r.error());
    auto st = db->prepare("SELECT value FROM app_settings WHERE key = ?1");
    if (!st.ok()) return Err("Migration archive has no workspace identity: " + st.error());
    (void)st->bind_text(1, kWorkspaceUuidSettingKey);
    auto row = st->step();
    if (!row.ok()) return Err("Migration archive has no workspace identity: " + row.error());
    if (!row.value())
        return Err("Migration archive has no workspace identity: Query returned no rows");
    if (st->column_text(0) != uuid)
        return Err("Migration archive belongs to a different workspace");
    return Ok();
}

Result<WorkspaceConnectionHandle> open_workspace_connection(
    ConnectionCache& cache, WorkspaceAuthorizationRegistry& registry, ProtectedKeyStore& keys,
    std::string_view window_label, std::string_view workspace_path,
    std::span<const Migration> migrations) {
    // The approval lock is taken and released here, before the cache lock.
    auto approved =
        require_approved_workspace(registry, window_label, fs::path(std::string(workspace_path)));
    if (!approved.ok()) {
        Error refused = approved.take_error();
        refused.code = ErrorCode::NotApproved;
        return refused;
    }
    ConnectionKey key{std::string(window_label), path_text(approved.value())};
    constexpr std::string_view kPoisoned =
        "Failed to lock connection cache: poisoned lock: another task failed inside";

    // The cache lock guards only the map: it is never held while files are read or waited on.
    std::shared_ptr<std::mutex> folder_lock;
    {
        std::lock_guard lock(cache.mutex);
        if (cache.poisoned) return Err(std::string(kPoisoned));
        if (auto it = cache.connections.find(key); it != cache.connections.end()) return it->second;
        std::erase_if(cache.folder_locks, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = cache.folder_locks[key.workspace_path];
        folder_lock = slot.lock();
        if (!folder_lock) slot = folder_lock = std::make_shared<std::mutex>();
    }

    std::lock_guard opening(*folder_lock);
    OpeningContext ctx{keys, migrations};
    {
        std::lock_guard lock(cache.mutex);
        if (cache.poisoned) return Err(std::string(kPoisoned));
        // Another call for the same window and folder may have finished while this one waited.
        if (auto it = cache.connections.find(key); it != cache.connections.end()) return it->second;
        for (const auto& [other, _] : cache.connections)
            if (other.workspace_path == key.workspace_path) ctx.folder_open_elsewhere = true;
        cache.openings.insert_or_assign(key, false);
    }
    Result<Database> prepared = Err("Unable to open workspace database: unknown failure");
    try {
        prepared = prepare_workspace_database(ctx, approved.value());
    } catch (const std::exception& e) {
        // Nothing was inserted, so the cache stays consistent and usable.
        prepared = Err(std::string("Unable to open workspace database: ") + e.what());
    }

    std::lock_guard lock(cache.mutex);
    bool evicted = true;
    if (auto it = cache.openings.find(key); it != cache.openings.end()) {
        evicted = it->second;
        cache.openings.erase(it);
    }
    if (!prepared.ok()) return prepared.take_error();
    auto handle = std::make_shared<WorkspaceConnection>(std::move(prepared.value()));
    if (!evicted && !cache.poisoned) cache.connections.insert_or_assign(std::move(key), handle);
    return handle;
}

}  // namespace pelmiran
