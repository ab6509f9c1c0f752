#include "native_services/controlled_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "db/transaction.h"
#include "fs_util/crash_points.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "native_services/native_picker_grants.h"
#include "native_services/service_connection.h"
#include "text/lossy_utf8.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreateJournal =
    "CREATE TABLE IF NOT EXISTS controlled_export_journal("
    "token TEXT PRIMARY KEY,"
    "destination_path TEXT NOT NULL,"
    "temporary_path TEXT NOT NULL,"
    "output_digest TEXT NOT NULL,"
    "status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','completed')),"
    "reserved_at TEXT NOT NULL DEFAULT (datetime('now','utc')),"
    "finalized_at TEXT)";

constexpr std::string_view kLookup =
    "SELECT e.output_bytes,e.output_digest,e.source_bytes,e.source_hash "
    "FROM controlled_export_capabilities e "
    "JOIN controlled_drafting_proposals c ON c.artefact_version_id=e.artefact_version_id "
    "JOIN artefacts a ON a.id=c.artefact_id AND a.current_version_id=e.artefact_version_id "
    "WHERE e.token=?1 AND e.consumed_at IS NULL AND datetime(e.expires_at)>datetime('now')";

// Asked only after the lookup found nothing, to name the cause: spent, expired, or no
// longer the current approved version.
constexpr std::string_view kDiagnose =
    "SELECT e.consumed_at IS NOT NULL,NOT(datetime(e.expires_at)>datetime('now')) "
    "FROM controlled_export_capabilities e WHERE e.token=?1";

constexpr std::string_view kConsume =
    "UPDATE controlled_export_capabilities SET consumed_at=datetime('now','utc') "
    "WHERE token=?1 AND consumed_at IS NULL";

constexpr std::string_view kReserve =
    "INSERT INTO controlled_export_journal(token,destination_path,temporary_path,output_digest) "
    "VALUES(?1,?2,?3,?4)";

constexpr std::string_view kComplete =
    "UPDATE controlled_export_journal SET finalized_at=datetime('now','utc'),status='completed' "
    "WHERE token=?1 AND status='pending'";

constexpr std::string_view kPending =
    "SELECT token,destination_path,temporary_path,output_digest "
    "FROM controlled_export_journal WHERE status='pending' ORDER BY reserved_at";

constexpr std::string_view kRelease =
    "UPDATE controlled_export_capabilities SET consumed_at=NULL WHERE token=?1";
constexpr std::string_view kForget = "DELETE FROM controlled_export_journal WHERE token=?1";

std::string content_digest_of(std::string_view bytes) {
    return "sha256:" + sha256_hex(bytes);
}

// Both transactions of the road read and then write: the write lock is taken at once so
// another connection's write makes this wait instead of failing. A failed BEGIN or COMMIT
// answers the library's text.
template <class Body>
Status in_export_transaction(Database& db, Body&& body) {
    return in_transaction(
        db, TransactionMode::Immediate, [](TransactionStep, const Error& error) { return error; },
        body);
}

bool path_present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether the file at `path` holds exactly the bytes of `digest`; a file that holds them is
// synchronised with its folder before the answer, so a completion recorded on the strength of
// it survives a power cut. nullopt-free errors are the failure texts of recovery.
Result<bool> holds_digest(const fs::path& path, std::string_view digest) {
    // The delivered file is a regular file of ours; a link, FIFO or device that took its
    // place holds nothing delivered (and must never hold up the recovery).
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ELOOP) return false;
        return Err("Unable to inspect controlled export: " + os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Err("Unable to inspect controlled export: " + os_error(errno));
    if (!S_ISREG(st.st_mode)) return false;
    Sha256Stream hash;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err("Unable to inspect controlled export: " + os_error(errno));
        }
        if (n == 0) break;
        hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    if ("sha256:" + hex_lower(hash.finish()) != digest) return false;
    if (int e = full_sync(fd.get()); e != 0)
        return Err("Unable to inspect controlled export: " + os_error(e));
    if (int e = sync_directory(path.parent_path()); e != 0)
        return Err("Unable to inspect controlled export: " + os_error(e));
    return true;
}

// The refusal for a token the lookup did not find.
std::string unusable_authorization(Database& db, std::string_view authorization) {
    auto st = db.prepare(kDiagnose);
    if (!st.ok() || !st->bind_text(1, authorization).ok())
        return std::string(kControlledExportUnknown);
    auto row = st->step();
    if (!row.ok() || !row.value()) return std::string(kControlledExportUnknown);
    if (st->column_int64(0) != 0) return std::string(kControlledExportUsed);
    if (st->column_int64(1) != 0) return std::string(kControlledExportExpired);
    return std::string(kControlledExportStale);
}

struct PendingRow {
    std::string token, destination, temporary, digest;
};

// Settling one row: completed when delivered, else released and forgotten.
Status settle(Database& db, const PendingRow& row) {
    PELMIRAN_TRY_ASSIGN(auto delivered, holds_digest(fs::path(row.destination), row.digest));
    if (::unlink(row.temporary.c_str()) != 0 && errno != ENOENT)
        return Err("Unable to remove controlled export temporary file: " + os_error(errno));
    crash_point(crash_steps::kExportRecoveryTemporaryRemoved);

    return in_export_transaction(db, [&](Database& db) -> Status {
        if (delivered) {
            PELMIRAN_TRY(execute(db, kComplete, row.token));
        } else {
            PELMIRAN_TRY(execute(db, kRelease, row.token));
            crash_point(crash_steps::kExportRecoveryReleased);
            PELMIRAN_TRY(execute(db, kForget, row.token));
        }
        return Ok();
    });
}

// Raises the connection to synchronous=FULL for the length of one export, so every commit
// of the road is on disk before the next file step; the previous level comes back after.
class FullSync {
  public:
    explicit FullSync(Database& db) : db_(db) {}
    ~FullSync() {
        if (previous_) (void)db_.exec("PRAGMA synchronous = " + std::to_string(*previous_));
    }
    Status raise() {
        PELMIRAN_TRY_ASSIGN(auto level, db_.query_int64("PRAGMA synchronous"));
        if (auto r = db_.exec("PRAGMA synchronous = FULL"); !r.ok()) return r;
        previous_ = level;
        return Ok();
    }

  private:
    Database& db_;
    std::optional<std::int64_t> previous_;
};

// Writes the bytes to a new temporary file and moves it to the destination without ever
// replacing a file there, then synchronises the folder. Answers the failure text.
Status deliver(const fs::path& temporary, const fs::path& destination, std::string_view bytes) {
    {
        FileDescriptor out(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid()) return Err("Unable to write controlled export: " + os_error(errno));
        // The lawyer's own file: the mode their umask gives, not the owner-only one of the
        // application's data.
        if (::fchmod(out.get(), lawyer_export_mode()) != 0)
            return Err("Unable to write controlled export: " + os_error(errno));
        if (int e = write_all(out.get(), bytes); e != 0)
            return Err("Unable to write controlled export: " + os_error(e));
        crash_point(crash_steps::kExportTemporaryWritten);
        if (int e = full_sync(out.get()); e != 0)
            return Err("Unable to write controlled export: " + os_error(e));
        if (int e = out.close(); e != 0)
            return Err("Unable to write controlled export: " + os_error(e));
    }
    crash_point(crash_steps::kExportTemporarySynced);
    // A file that appeared at the destination after the existence check is never replaced.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) !=
        0)
        return Err("Unable to finalize controlled export: " + os_error(errno));
    crash_point(crash_steps::kExportRenamed);
    if (int e = sync_directory(destination.parent_path()); e != 0)
        return Err("Unable to finalize controlled export: " + os_error(e));
    crash_point(crash_steps::kExportFolderSynced);
    return Ok();
}

// An exclusive advisory lock on the workspace folder, held for one whole call.
class WorkspaceExportLock {
  public:
    WorkspaceExportLock() = default;
    WorkspaceExportLock(const WorkspaceExportLock&) = delete;
    WorkspaceExportLock& operator=(const WorkspaceExportLock&) = delete;
    ~WorkspaceExportLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
    }
    Status acquire(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return Err("Unable to initialize controlled export recovery: " + os_error(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return Err("Unable to initialize controlled export recovery: " + os_error(errno));
        }
        return Ok();
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::string controlled_export_temporary_name(std::string_view authorization) {
    return ".pelmiran-controlled-export-" + sha256_hex(authorization).substr(0, 16) + ".tmp";
}

Status recover_pending_controlled_exports(Database& db) {
    std::vector<PendingRow> rows;
    {
        PELMIRAN_TRY_ASSIGN(auto st, db.prepare(kPending));
        for (;;) {
            PELMIRAN_TRY_ASSIGN(auto r, st.step());
            if (!r) break;
            rows.push_back(
                {st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3)});
        }
    }
    for (const auto& row : rows) {
        if (auto r = settle(db, row); !r.ok()) return r;
    }
    return Ok();
}

Result<Json> consume_controlled_export(NativeState& state, ProtectedKeyStore& keys,
                                       std::string_view window_label,
                                       std::string_view workspace_path,
                                       std::string_view authorization,
                                       std::string_view destination_path) {
    // Only a path the user picked in the save dialog may receive the file.
    auto claimed =
        claim_native_picker_path(state.grants, window_label, destination_path, PickerDialog::Save);
    if (!claimed.ok()) return claimed.take_error();
    return consume_claimed_controlled_export(state, keys, window_label, workspace_path,
                                             authorization, claimed.value());
}

Result<Json> consume_claimed_controlled_export(NativeState& state, ProtectedKeyStore& keys,
                                               std::string_view window_label,
                                               std::string_view workspace_path,
                                               std::string_view authorization,
                                               const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    if (parent.empty() || destination == destination.root_path())
        return Err("Controlled export destination has no parent");
    const fs::path temporary = parent / controlled_export_temporary_name(authorization);

    auto locked =
        lock_workspace_connection(state, keys, window_label, workspace_path, LockErrorForm::Bare);
    if (!locked.ok()) return locked.take_error();
    Database& db = locked->db();

    // The opener approved the folder, so its canonical form exists.
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::path(std::string(workspace_path)), ec);
    if (ec) return Err("Unable to initialize controlled export recovery: " + ec.message());
    WorkspaceExportLock export_lock;
    PELMIRAN_TRY(export_lock.acquire(folder));
    FullSync full_sync_level(db);
    if (auto r = full_sync_level.raise(); !r.ok())
        return Err("Unable to initialize controlled export recovery: " + r.error());
    if (auto r = db.exec(kCreateJournal); !r.ok())
        return Err("Unable to initialize controlled export recovery: " + r.error());

    PELMIRAN_TRY(recover_pending_controlled_exports(db));

    if (path_present(destination))
        return Err("Controlled export refuses to overwrite an existing file");
    if (path_present(temporary)) return Err("Controlled export temporary path is already occupied");

    std::string output_bytes, output_digest;
    PELMIRAN_TRY(in_export_transaction(db, [&](Database& db) -> Status {
        std::string source_bytes, source_hash;
        {
            // Before the first proposal the tables the lookup joins do not exist: no token
            // can be known then.
            auto st = db.prepare(kLookup);
            if (!st.ok()) return Err(std::string(kControlledExportUnknown));
            if (auto b = st->bind_text(1, authorization); !b.ok())
                return Err(std::string(kControlledExportUnknown));
            auto row = st->step();
            if (!row.ok()) return Err(std::string(kControlledExportUnknown));
            if (!row.value()) return Err(unusable_authorization(db, authorization));
            output_bytes = st->column_blob(0);
            output_digest = st->column_text(1);
            source_bytes = st->column_blob(2);
            source_hash = st->column_text(3);
        }
        if (content_digest_of(source_bytes) != source_hash)
            return Err("Controlled export source failed digest verification");
        if (content_digest_of(output_bytes) != output_digest)
            return Err("Controlled export bytes failed digest verification");

        auto consumed = execute(db, kConsume, authorization);
        if (!consumed.ok()) return consumed.take_error();
        if (consumed.value() != 1) return Err(std::string(kControlledExportUsed));

        const std::string dest_text = destination.native(), temp_text = temporary.native();
        if (lossy_utf8(dest_text) != dest_text || lossy_utf8(temp_text) != temp_text)
            return Err("Controlled export path must be valid Unicode");
        if (auto r = execute(db, kReserve, authorization, dest_text, temp_text, output_digest);
            !r.ok())
            return r.take_error();
        crash_point(crash_steps::kExportBeforeCommit);
        return Ok();
    }));
    crash_point(crash_steps::kExportReserved);

    if (auto written = deliver(temporary, destination, output_bytes); !written.ok()) {
        auto recovered = recover_pending_controlled_exports(db);
        if (recovered.ok()) return written.take_error();
        return Err(written.error() + "; recovery deferred: " + recovered.error());
    }

    PELMIRAN_TRY(execute(db, kComplete, authorization));
    crash_point(crash_steps::kExportCompleted);

    Json result = Json::object();
    result["destinationPath"] = destination.native();
    result["outputDigest"] = output_digest;
    return result;
}

}  // namespace pelmiran
