// clientUpdate of a client linked to 1,000 matters through the whole repository command
// (envelope checks, command hash, replay look-up, the handler's client row, matter rows and
// 1,000 revision raises with their reads, the workspace revision, 1,001 audit rows) against
// raw SQLCipher making the same writes with prepared statements in one transaction.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_workspace.h"
#include "repositories/dispatch.h"

namespace pelmiran {
namespace {

// The Ours benchmark also requires this number of entries in the answer's affectedMatters, so the
// fixture and the check change together.
constexpr int kMatters = 1000;
// The count is fixed because each command changes the workspace: revisions rise and audit rows
// pile up. Both halves therefore measure over the same growth.
constexpr int kCommands = 30;

// One client linked to every matter, each matter with its revision row at 0.
struct LinkedWorkspace : BenchWorkspace {
    // Member initialisers run after the base constructor and before this constructor's body, so
    // the workspace is already open when its uuid is read.
    std::string workspace_id = uuid();

    LinkedWorkspace() {
        // The rows are gathered into one script with a single transaction around it, so SQLite
        // commits once instead of once for each of the 2,001 inserts.
        std::string fill =
            "BEGIN; INSERT INTO clients (id, name, email, phone, company, address) VALUES ('c1', "
            "'Rao Industries', '', '', '', '');";
        for (int m = 0; m < kMatters; ++m) {
            const std::string id = "matter-" + std::to_string(m);
            fill += "INSERT INTO matters (id, name, client_id, client_name) VALUES ('" + id +
                    "', 'State v. Rao', 'c1', 'Rao Industries'); INSERT INTO domain_revisions "
                    "(scope_type, scope_id, revision) VALUES ('matter', '" +
                    id + "', 0);";
        }
        if (!db().exec(fill + "COMMIT").ok()) std::abort();
    }
};

// The name differs in each iteration, so the update of the client and of its matters stores a new
// value each time instead of the one already there.
std::string client_name(int i) {
    return "Rao Industries " + std::to_string(i);
}

void BM_ClientUpdate1000Matters_Ours(benchmark::State& st) {
    LinkedWorkspace w;
    int i = 0;
    for (auto _ : st) {
        // The command id is new in each iteration, so no command repeats an earlier id. The
        // expected revision is the loop counter: it relies on the workspace starting at 0 and
        // rising by one per command, so the first command expects 0, the second 1 and the last 29.
        // Building the envelope and decoding it are inside the timed part.
        const Json envelope = {{"commandId", "cmd-" + std::to_string(i)},
                               {"commandVersion", 1},
                               {"actor", {{"actorType", "local-user"}}},
                               {"scope", {{"scopeType", "workspace"}, {"scopeId", w.workspace_id}}},
                               {"entity", {{"entityType", "client"}, {"entityId", "c1"}}},
                               {"expectedRevision", i},
                               {"payload",
                                {{"type", "clientUpdate"},
                                 {"id", "c1"},
                                 {"name", client_name(i)},
                                 {"email", "legal@rao.example"},
                                 {"phone", ""},
                                 {"company", "Rao Industries Pvt Ltd"},
                                 {"address", "Pune"}}}};
        auto decoded = repositories::decode_parsed_command_envelope(envelope);
        if (!decoded.ok()) std::abort();
        auto answer = execute_repository_command(w.state, bench_key_store(), "main", w.folder,
                                                 std::move(decoded.value()));
        // A failed answer is caught before its value is read. The size check makes sure the
        // command reached each of the 1,000 matters, since a run that touched fewer would give a
        // time that cannot be compared.
        if (!answer.ok() || answer.value().data["affectedMatters"].size() != kMatters) {
            st.SkipWithError("command failed");
            break;
        }
        // Writing the answer out as text counts towards the measured time.
        benchmark::DoNotOptimize(repositories::command_result_text(answer.value()));
        ++i;
    }
}
BENCHMARK(BM_ClientUpdate1000Matters_Ours)->Iterations(kCommands)->Unit(benchmark::kMillisecond);

void BM_ClientUpdate1000Matters_Baseline(benchmark::State& st) {
    LinkedWorkspace w;
    Database& db = w.db();
    // The statements are prepared once before the loop, so the baseline pays for binding and
    // stepping them but not for parsing the SQL.
    auto client = db.prepare(
        "UPDATE clients SET name=?2, email=?3, phone=?4, company=?5, address=?6 WHERE id=?1");
    // The ids are ordered as text, so matter-10 comes before matter-2. This order carries through
    // to the revisions, the audit rows and the payload.
    auto ids = db.prepare("SELECT id FROM matters WHERE client_id=?1 ORDER BY id");
    auto names = db.prepare(
        "UPDATE matters SET client_name=?2, updated_at=datetime('now','utc') WHERE client_id=?1");
    auto raise = db.prepare(
        "UPDATE domain_revisions SET revision=revision+1, updated_at=datetime('now','utc') "
        "WHERE scope_type='matter' AND scope_id=?1");
    auto read = db.prepare(
        "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1");
    auto workspace = db.prepare(
        "UPDATE domain_revisions SET revision=revision+1, updated_at=datetime('now','utc') "
        "WHERE scope_type='workspace' AND scope_id=?1");
    auto audit = db.prepare(
        "INSERT INTO audit_events (event_id, matter_id, actor_type, actor_id, event_type, "
        "entity_type, entity_id, payload_json, event_version, revision, command_id, "
        "command_hash) VALUES (?1, ?2, 'local-user', NULL, ?3, 'client', 'c1', ?4, 1, ?5, ?6, "
        "?7)");
    if (!client.ok() || !ids.ok() || !names.ok() || !raise.ok() || !read.ok() || !workspace.ok() ||
        !audit.ok())
        std::abort();
    int i = 0;
    // This counter is not reset between iterations, which keeps the event ids distinct: the first
    // command writes event:0 to event:1000, and the second starts at event:1001.
    int event = 0;
    // The command id and its hash are either both given or both absent: present for the client's
    // own event, absent for the matter events. The hash is a fixed text, so the baseline spends no
    // time computing one.
    auto write_audit = [&](std::optional<std::string> matter, const char* type,
                           const std::string& payload, std::int64_t revision,
                           std::optional<std::string> command) {
        auto& a = audit.value();
        if (!a.bind_all("event:" + std::to_string(event++), matter, type, payload, revision,
                        command, command ? std::optional<std::string>("hash") : std::nullopt)
                 .ok() ||
            !a.run().ok())
            std::abort();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next call depends on this.
        a.reset();
    };
    for (auto _ : st) {
        const std::string command = "cmd-" + std::to_string(i);
        const std::string name = client_name(i);
        // IMMEDIATE takes the write lock at the start, and the writes of one iteration are then
        // committed together at its end.
        if (!db.exec("BEGIN IMMEDIATE").ok()) std::abort();
        if (!client->bind_all("c1", name, "legal@rao.example", "", "Rao Industries Pvt Ltd", "Pune")
                 .ok() ||
            !client->run().ok())
            std::abort();
        client->reset();
        // The ids are read to the end and the cursor is reset before the matters table is updated,
        // so no SELECT is still walking the rows while they change.
        std::vector<std::string> linked;
        if (!ids->bind_all("c1").ok()) std::abort();
        while (ids->step().value()) linked.push_back(ids->column_text(0));
        ids->reset();
        if (!names->bind_all("c1", name).ok() || !names->run().ok()) std::abort();
        names->reset();
        std::vector<std::int64_t> revisions;
        // Each matter takes two statements, one to raise the revision and one to read it back. The
        // entry revisions[m] belongs to linked[m], and the loops below rely on the two lists
        // running in step.
        for (const auto& id : linked) {
            if (!raise->bind_all(id).ok() || !raise->run().ok()) std::abort();
            raise->reset();
            if (!read->bind_all(id).ok() || !read->step().value()) std::abort();
            // The value has to be taken before the reset, which ends the current row.
            revisions.push_back(read->column_int64(0));
            read->reset();
        }
        if (!workspace->bind_all(w.workspace_id).ok() || !workspace->run().ok()) std::abort();
        workspace->reset();
        // The JSON is joined by hand without escaping. That works because the ids and names used
        // here hold no quotes, backslashes or control characters.
        const std::string secondary =
            "{\"causedByCommandId\":\"" + command + "\",\"clientId\":\"c1\"}";
        for (std::size_t m = 0; m < linked.size(); ++m)
            write_audit(linked[m], "matter.clientSnapshotUpdated", secondary, revisions[m],
                        std::nullopt);
        // Entries after the first are preceded by a comma. In the first iteration the list begins
        // {"id":"matter-0","revision":1}, as the revision rows start at 0.
        std::string main = "{\"data\":{\"affectedMatters\":[";
        for (std::size_t m = 0; m < linked.size(); ++m)
            main += (m ? ",{\"id\":\"" : "{\"id\":\"") + linked[m] +
                    "\",\"revision\":" + std::to_string(revisions[m]) + "}";
        main += "],\"clientId\":\"c1\",\"clientName\":\"" + name + "\",\"id\":\"c1\"}}";
        // This is the 1,001st audit row of the iteration. Its revision is the counter plus one,
        // the number the workspace has after the command, so the first iteration writes 1.
        write_audit(std::nullopt, "client.updated", main, i + 1, command);
        if (!db.exec("COMMIT").ok()) std::abort();
        ++i;
    }
}
BENCHMARK(BM_ClientUpdate1000Matters_Baseline)
    ->Iterations(kCommands)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmiran
