/*
 * Replaces a plaintext database with an encrypted one by exporting a copy beside it, proving the
 * copy with the key, and then exchanging the two by renames within one folder. The forward path
 * records its stages in the journal, but the settling path decides from which files exist and does
 * not read the journal. Settling acts when nothing stands under the database's name: a present
 * encrypted copy is carried forward, otherwise the plaintext copy is put back. The two functions
 * share no memory, just the file names built from the database path.
 */
#include "workspace/plaintext_conversion.h"
#include "recovery_required.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "db/encrypted_file.h"
#include "fs_util/crash_points.h"
#include "fs_util/owner_only.h"
#include "fs_util/posix_file.h"
#include "workspace/database_files.h"
#include "workspace/identity.h"

namespace pelmiran {

namespace fs = std::filesystem;

namespace {

struct ConversionFiles {
    fs::path database, encrypted, plaintext, journal;
    explicit ConversionFiles(const fs::path& db)
        : database(db),
          encrypted(db.parent_path() / kEncryptedConversionCopyName),
          plaintext(db.parent_path() / kPlaintextBackupCopyName),
          journal(db.parent_path() / kConversionJournalName) {}
};

// The draft is written whole and renamed over the journal, so the journal always holds
// exactly one word.
Status write_journal(const ConversionFiles& f, std::string_view word) {
    // Never renamed over something that is not a file of ours.
    if (auto r = require_absent_or_regular(f.journal, "Migration journal"); !r.ok()) return r;
    const fs::path draft = f.journal.native() + ".tmp";
    (void)::unlink(draft.c_str());
    // O_EXCL fails if the name is taken, so a draft left by an interrupted call has to be unlinked
    // first.
    FileDescriptor fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             kOwnerOnlyFileMode));
    if (!fd.valid()) return Err("Unable to write migration journal: " + os_error(errno));
    if (int err = write_all(fd.get(), word))
        return Err("Unable to write migration journal: " + os_error(err));
    // Closed by hand because close can report a delayed write error, and the rename must not
    // promote a draft that was not fully written.
    if (int err = fd.close()) return Err("Unable to write migration journal: " + os_error(err));
    if (std::rename(draft.c_str(), f.journal.c_str()) != 0)
        return Err("Unable to activate migration journal: " + os_error(errno));
    return Ok();
}

// Answers 0 or the errno of the failure. A rename replaces an existing target without a word, so
// what stands at the target has to be settled before the call.
int rename_file(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Until the renames begin, a failure leaves the plaintext main file under its own name. During the
// renames, a failed step tries to undo the moves made before it.
Status convert_plaintext_database(const fs::path& database, std::string_view key_text) {
    const ConversionFiles f(database);
    if (auto r = write_journal(f, kJournalExporting); !r.ok()) return r;
    crash_point(crash_steps::kConversionJournalExporting);

    // A copy found here belongs to a run that did not reach the exchange. It is discarded even if
    // it was verified, since the plaintext database may have changed since then.
    if (file_exists(f.encrypted)) {
        std::error_code ec;
        fs::remove(f.encrypted, ec);
        if (ec) return Err("Unable to clear an incomplete encrypted migration: " + ec.message());
    }
    {
        // The connection lives in this block alone, so it is closed before the copy is verified
        // and before any file is renamed under it.
        auto opened = open_existing_database(database);
        if (!opened.ok())
            return Err("Unable to open the existing workspace database: " + opened.error());
        Database plain = std::move(opened.value());
        if (auto r = plain.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !r.ok())
            return Err("Unable to checkpoint the existing workspace database: " + r.error());
        if (auto r = export_encrypted_copy(plain, f.encrypted, key_text); !r.ok())
            return Err("Unable to encrypt the existing workspace database: " + r.error());
        crash_point(crash_steps::kConversionExported);
    }
    // Opens the copy afresh with the key and checks it whole; the plaintext database is not moved
    // unless this passes.
    if (auto r = verify_encrypted_database(f.encrypted, key_text); !r.ok()) return r;
    if (auto r = write_journal(f, kJournalEncryptedVerified); !r.ok()) return r;
    crash_point(crash_steps::kConversionJournalEncryptedVerified);

    // The rename below would overwrite an older plaintext copy, which could be the last readable
    // form of some data, so the conversion stops here with both files kept.
    if (file_exists(f.plaintext)) return Error::recovery_required(kRecoveryPlaintextCopyExists);
    // The plaintext database's log files travel with it, ahead of it: left under the
    // database's name they would be replayed onto the encrypted file.
    if (int err = move_database_companions(database, f.plaintext)) {
        (void)move_database_companions(f.plaintext, database);
        return Err("Unable to preserve the original database during migration: " + os_error(err));
    }
    if (int err = rename_file(database, f.plaintext)) {
        (void)move_database_companions(f.plaintext, database);
        return Err("Unable to preserve the original database during migration: " + os_error(err));
    }
    (void)sync_directory(database.parent_path());
    crash_point(crash_steps::kConversionPlaintextPreserved);
    // A failure here returns with nothing under the database's name. The verified encrypted copy
    // is still present, so settle_interrupted_conversion can finish the exchange on a later call.
    if (auto r = write_journal(f, kJournalPlaintextPreserved); !r.ok()) return r;
    crash_point(crash_steps::kConversionJournalPlaintextPreserved);

    if (int err = rename_file(f.encrypted, database)) {
        (void)move_database_companions(f.plaintext, database);
        (void)rename_file(f.plaintext, database);
        return Err("Unable to activate the encrypted workspace database: " + os_error(err));
    }
    (void)sync_directory(database.parent_path());
    crash_point(crash_steps::kConversionEncryptedActivated);
    if (auto r = write_journal(f, kJournalEncryptedActivated); !r.ok()) return r;
    crash_point(crash_steps::kConversionJournalEncryptedActivated);
    // Proves the file again under its final name. A failure is reported without a roll-back, and
    // the plaintext copy stays beside it.
    return verify_encrypted_database(database, key_text);
}

Result<bool> settle_interrupted_conversion(const fs::path& database, std::string_view key_text) {
    // With a database in place there is nothing to settle, even if copies lie beside it:
    // convert_plaintext_database replaces a stale encrypted copy itself.
    if (file_exists(database)) return false;
    const ConversionFiles f(database);
    // Only files of a conversion are moved into the database's place; anything else under
    // their names (a FIFO, a device, a link) is refused where it stands.
    PELMIRAN_TRY(require_absent_or_regular(f.encrypted, "Encrypted migration copy"));
    PELMIRAN_TRY(require_absent_or_regular(f.plaintext, "Plaintext backup copy"));
    // Tested before the plaintext copy because both exist after a crash between the two renames:
    // the database is missing, the encrypted copy is complete, and going forward saves a second
    // export. If verification fails, both copies stay where they are.
    if (file_exists(f.encrypted)) {
        // The crash came after the export and before or during the activation.
        PELMIRAN_TRY(verify_encrypted_database(f.encrypted, key_text));
        if (int err = rename_file(f.encrypted, database))
            return Err("Unable to resume interrupted encrypted database activation: " +
                       os_error(err));
        (void)sync_directory(database.parent_path());
        crash_point(crash_steps::kConversionResumedActivation);
        PELMIRAN_TRY(write_journal(f, kJournalEncryptedActivated));
        return true;
    }
    if (file_exists(f.plaintext)) {
        // The plaintext database was set aside and the encrypted copy is gone: put it back,
        // the caller converts it again.
        (void)move_database_companions(f.plaintext, database);
        if (int err = rename_file(f.plaintext, database))
            return Err("Unable to roll back interrupted database encryption: " + os_error(err));
        (void)sync_directory(database.parent_path());
        crash_point(crash_steps::kConversionRolledBack);
        ::unlink(f.journal.c_str());
        return true;
    }
    // Neither copy exists, as in a new folder, so nothing was changed.
    return false;
}

}  // namespace pelmiran
