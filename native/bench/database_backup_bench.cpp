// A backup of a ~200 MB workspace (checkpoint, whole-file copy, synchronisation and the
// verification that opens the copy with the workspace key and checks its integrity) against a
// raw SQLCipher copy of the same database into a new encrypted file with sqlcipher_export.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/encrypted_file.h"
#include "native_services/database.h"
#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

// Built once per process: 200 checkpoints of 1 MB of text each.
struct LargeWorkspace {
    // root is the path as created and is what gets deleted; folder is its canonical form, used for
    // approval, opening and backup.
    fs::path root, folder;
    MemoryKeyStore keys;
    std::string key;

    LargeWorkspace() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-bench-backup-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        // The temporary path may pass through a symbolic link, so it is resolved once and the same
        // text is both approved and opened.
        folder = fs::canonical(root);
        NativeState state;
        state.authorizations->approved["main"] = folder.string();
        auto handle = open_workspace_connection(state.connections, *state.authorizations, keys,
                                                "main", folder.string());
        if (!handle.ok()) std::abort();
        auto& db = handle.value()->db;
        // hex() writes two characters per byte, so 500,000 random bytes become 1,000,000
        // characters; 200 rows give about 200 MB.
        if (!db.exec("INSERT INTO matters(id,name) VALUES('m-1','Bench');"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                     "INSERT INTO draft_recovery(scope_key,matter_id,title,content) "
                     "SELECT 'k'||i,'m-1','t',hex(randomblob(500000)) FROM n;")
                 .ok())
            std::abort();
        // Kept for the baseline, which opens and keys the database file directly.
        key = *load_workspace_key(keys, folder).value();
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~LargeWorkspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::uint64_t database_bytes() const { return fs::file_size(folder / kWorkspaceDatabaseName); }
};

LargeWorkspace& workspace() {
    static LargeWorkspace w;
    return w;
}

void BM_DatabaseBackup_Ours(benchmark::State& st) {
    auto& w = workspace();
    // The state used to build the workspace was local to its constructor, so this one needs its
    // own approval for the folder. The key store must be the workspace's, since it holds the key.
    NativeState state;
    state.authorizations->approved["main"] = w.folder.string();
    auto clock = [] { return std::chrono::system_clock::now(); };
    for (auto _ : st) {
        auto r = backup_workspace_database(state, w.keys, "main", w.folder.string(), clock);
        if (!r.ok()) {
            // SkipWithError does not leave the loop by itself; without the break, the failed
            // result would be read below.
            st.SkipWithError(r.error().c_str());
            break;
        }
        // Deleted off the clock, so backups of about 200 MB each do not pile up across the three
        // iterations.
        st.PauseTiming();
        fs::remove(r.value()["backupPath"].get<std::string>());
        st.ResumeTiming();
    }
    st.counters["MB"] = static_cast<double>(w.database_bytes()) / 1e6;
}
BENCHMARK(BM_DatabaseBackup_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DatabaseBackup_Baseline(benchmark::State& st) {
    auto& w = workspace();
    const fs::path target = w.folder / "raw-export.db";
    for (auto _ : st) {
        // Opened with the create flag: ATTACH takes its flags from the main connection.
        auto db = Database::open((w.folder / kWorkspaceDatabaseName).string());
        if (!db.ok() || !apply_workspace_key(db.value(), w.key).ok()) std::abort();
        auto attach = db->prepare("ATTACH DATABASE ?1 AS backup KEY ?2");
        // Carries the first error through the chain: each later step runs only if all before it
        // succeeded, and attach is not dereferenced when its preparation failed.
        Status done = attach.ok() ? Ok() : Status(attach.take_error());
        if (done.ok()) done = attach->bind_text(1, target.string());
        // The x'...' form passes the hex digits as a raw key instead of a passphrase, and gives
        // the copy the same key as the source.
        if (done.ok()) done = attach->bind_text(2, "x'" + w.key + "'");
        if (done.ok()) done = attach->run();
        if (done.ok())
            done = db->exec("SELECT sqlcipher_export('backup'); DETACH DATABASE backup;");
        if (!done.ok()) {
            st.SkipWithError(done.error().c_str());
            break;
        }
        st.PauseTiming();
        db->close();
        // The next iteration must attach a new, empty file: exporting into the old one would fail
        // on tables that already exist.
        fs::remove(target);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_DatabaseBackup_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pelmiran
