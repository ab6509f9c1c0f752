// The workspace opener against the floor of what it has to do: a cache hit against a bare
// map lookup under a mutex, and a cold opening of a migrated workspace against opening,
// keying and reading the schema of the same file directly.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "workspace/identity.h"
#include "workspace/keys.h"
#include "workspace/opener.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;

struct MigratedWorkspace {
    fs::path root, folder;
    MemoryKeyStore keys;
    std::string key;

    MigratedWorkspace() {
        std::string tmpl = (fs::temp_directory_path() / "pelmiran-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        folder = fs::canonical(root);
        NativeState state;
        state.authorizations->approved["main"] = folder.string();
        if (!open_workspace_connection(state, keys, "main").ok()) std::abort();
        key = *load_workspace_key(keys, folder).value();
    }
    ~MigratedWorkspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Result<WorkspaceConnectionHandle> open_workspace_connection(NativeState& state,
                                                                ProtectedKeyStore& store,
                                                                const std::string& label) {
        return pelmiran::open_workspace_connection(state.connections, *state.authorizations, store,
                                                   label, folder.string());
    }
};

void BM_WarmOpen_Ours(benchmark::State& st) {
    MigratedWorkspace w;
    NativeState state;
    state.authorizations->approved["main"] = w.folder.string();
    if (!w.open_workspace_connection(state, w.keys, "main").ok()) std::abort();
    for (auto _ : st) {
        auto handle = w.open_workspace_connection(state, w.keys, "main");
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(BM_WarmOpen_Ours);

void BM_WarmOpen_Baseline(benchmark::State& st) {
    MigratedWorkspace w;
    ConnectionCache cache;
    const ConnectionKey key{"main", w.folder.string()};
    cache.connections[key] = std::make_shared<WorkspaceConnection>(Database{});
    for (auto _ : st) {
        std::lock_guard lock(cache.mutex);
        auto it = cache.connections.find(key);
        WorkspaceConnectionHandle handle = it->second;
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(BM_WarmOpen_Baseline);

void BM_ColdOpen_Ours(benchmark::State& st) {
    MigratedWorkspace w;
    for (auto _ : st) {
        NativeState state;
        state.authorizations->approved["main"] = w.folder.string();
        auto handle = w.open_workspace_connection(state, w.keys, "main");
        if (!handle.ok()) st.SkipWithError(handle.error().c_str());
        benchmark::DoNotOptimize(handle);
    }
}
BENCHMARK(BM_ColdOpen_Ours)->Unit(benchmark::kMicrosecond);

void BM_ColdOpen_Baseline(benchmark::State& st) {
    MigratedWorkspace w;
    const std::string path = (w.folder / kWorkspaceDatabaseName).string();
    std::vector<std::uint8_t> raw;
    for (std::size_t i = 0; i < w.key.size(); i += 2)
        raw.push_back(static_cast<std::uint8_t>(std::stoi(w.key.substr(i, 2), nullptr, 16)));
    for (auto _ : st) {
        auto db = Database::open(path);
        if (!db.ok() || !db->key_raw(raw).ok()) std::abort();
        auto count = db->query_int64("SELECT COUNT(*) FROM sqlite_master");
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ColdOpen_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelmiran
