/*
 * Builds the inputs and expected answers of the outbox tests and runs the commands between them,
 * so that most checks are one comparison of two JSON values. An input builder makes a complete
 * command, which a helper of `OutboxStore` passes through its reader and runs on the workspace
 * `ws`, turning the typed answer into JSON. `written`, `error` and `validation` make the JSON that
 * answer is compared with. Longer histories come from a `Moves` list given to `make_run`, which
 * must send the transitions in order, since each one names the revision the one before it left.
 */
#pragma once
// A workspace opened through the real opener with two matters, and the run-outbox commands
// called as the command table calls them: the input read by its strict reader, the
// answer as the page receives it ({"ok": …} or {"error": NativeError}).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_services/service_workspace.h"
#include "run_outbox/commands.h"

namespace pelmiran::run_outbox::testing {

// These have the form a digest must have, the prefix and 64 lower-case hex digits, and are not
// computed from the values `create_input` sends. Their letters differ so that two swapped columns
// would show.
inline const std::string kTaskHash = "sha256:" + std::string(64, 'a');
inline const std::string kContextHash = "sha256:" + std::string(64, 'b');
inline const std::string kPayloadHash = "sha256:" + std::string(64, 'c');

// The members of a run's record, in the order the page receives them.
inline const std::vector<std::string> kRecordKeys = {"desktopRequestId",
                                                     "matterId",
                                                     "taskHash",
                                                     "contextHash",
                                                     "payloadHash",
                                                     "inputRevisions",
                                                     "state",
                                                     "revision",
                                                     "cloudRunId",
                                                     "cloudState",
                                                     "cloudRevision",
                                                     "progressCursor",
                                                     "stagingReference",
                                                     "stagingHash",
                                                     "resultReference",
                                                     "resultHash",
                                                     "resultRunId",
                                                     "egressDecisionReference",
                                                     "egressDecisionHash",
                                                     "authorisedPayloadHash",
                                                     "retryCount",
                                                     "nextAttemptAt",
                                                     "cancellationRequested",
                                                     "stale",
                                                     "errorReference",
                                                     "acknowledgementReference",
                                                     "acknowledgementHash",
                                                     "negotiationReceipt",
                                                     "createdAt",
                                                     "updatedAt"};

// The key is separate from the id so that a test can repeat one run under a new key, or one key
// with other content.
inline Json create_input(const std::string& id, const std::string& key,
                         const std::string& matter = "m1") {
    // nlohmann reads a brace list as an object when each element is a pair starting with a string;
    // `Json::array` states outright where an array is meant.
    return {
        {"desktopRequestId", id},
        {"matterId", matter},
        {"taskHash", kTaskHash},
        {"contextHash", kContextHash},
        {"payloadHash", kPayloadHash},
        {"inputRevisions", Json::array({{{"kind", "document"}, {"id", "d1"}, {"revision", 3}}})},
        {"task", {{"instruction", "Summarise the charge sheet"}}},
        {"context", {{"spans", Json::array({"s1", "s2"})}}},
        {"payload", {{"model", "drafting"}, {"temperature", 0.2}}},
        {"correlationId", "corr-" + id},
        {"causationId", "cause-" + id},
        {"idempotencyKey", key}};
}

// `expected` is the revision the caller believes the run is at, not the one the update will
// produce.
inline Json update_input(const std::string& id, std::int64_t expected, const std::string& key,
                         Json extra = {}, const std::string& matter = "m1") {
    Json in = {{"desktopRequestId", id},  {"matterId", matter},     {"expectedRevision", expected},
               {"correlationId", "corr"}, {"causationId", "cause"}, {"idempotencyKey", key},
               {"incrementRetry", false}};
    // The default `{}` makes a null value, which `update` would throw on, so only an object is
    // merged. Its members replace those of the same name: `{"incrementRetry", true}` overrides the
    // false above.
    if (extra.is_object()) in.update(extra);
    return in;
}

// `target` is passed on as it stands, so a test can also send a state that does not exist, such as
// "Failed".
inline Json transition_input(const std::string& id, std::int64_t expected,
                             const std::string& target, const std::string& key, Json extra = {},
                             const std::string& matter = "m1") {
    Json in = {{"desktopRequestId", id}, {"matterId", matter},      {"expectedRevision", expected},
               {"target", target},       {"correlationId", "corr"}, {"causationId", "cause"},
               {"idempotencyKey", key}};
    // Null means no extra members, as in `update_input`.
    if (extra.is_object()) in.update(extra);
    return in;
}

// The values an admission gives.
inline Json admission(const std::string& cloud_run_id = "cloud-1") {
    // The authorised hash repeats the run's own payload hash. Two runs in one workspace need
    // different cloud run ids, since the database refuses one that another run holds.
    return {{"cloudRunId", cloud_run_id},
            {"egressDecisionReference", "egress:1"},
            {"egressDecisionHash", "sha256:" + std::string(64, 'e')},
            {"authorisedPayloadHash", kPayloadHash}};
}

// Serves as the result's hash and as the acknowledgement's, which must agree before a run can be
// acknowledged.
inline const std::string kResultHash = "sha256:" + std::string(64, 'd');

// `run_id` has to be the run's own cloud run id if the result is to be acknowledged; another id
// can still be downloaded, but the acknowledgement is then refused.
inline Json result_of(const std::string& run_id) {
    return {{"resultReference", "result:1"}, {"resultHash", kResultHash}, {"resultRunId", run_id}};
}

// Transitions in order: each target with the extra members its input carries.
using Moves = std::vector<std::pair<std::string, Json>>;

// The road from creation to a downloaded result, with the given result and download values.
inline Moves to_downloaded(const std::string& cloud_run_id, const Json& result,
                           const Json& download = {}) {
    // Seven moves, so a run that takes them all ends at revision 7. `result` enters at
    // result_ready and is kept from there; `download` adds members to the last move only, for
    // example `{"stale", true}`.
    return {{"admission_pending", {}}, {"admitted", admission(cloud_run_id)},
            {"staging", {}},           {"submitted", {}},
            {"cloud_running", {}},     {"result_ready", result},
            {"downloaded", download}};
}

// The whole road to an acknowledged result.
inline Moves to_acknowledged(const std::string& cloud_run_id) {
    // The result names the same cloud run as the admission, and the acknowledgement below repeats
    // its reference and hash exactly. With this eighth move the run ends at revision 8.
    Moves moves = to_downloaded(cloud_run_id, result_of(cloud_run_id));
    moves.push_back(
        {"acknowledged",
         {{"acknowledgementReference", "result:1"}, {"acknowledgementHash", kResultHash}}});
    return moves;
}

// Details default to an empty object and not to null, because the comparison with a real answer
// tells the two apart.
inline Json error(const std::string& code, Json details = Json::object()) {
    return {{"error", {{"code", code}, {"details", std::move(details)}, {"version", 1}}}};
}
// Refusals of this kind share one code and differ only in the message, so tests compare its exact
// wording.
inline Json validation(const std::string& message) {
    return error("VALIDATION_ERROR", {{"message", message}});
}
// `revision` is the one the run has after the call. For a replay that is its present revision,
// which may be later than the one the first sending produced.
inline Json written(const std::string& id, const std::string& state, std::int64_t revision,
                    bool replayed = false) {
    return {{"ok",
             {{"desktopRequestId", id},
              {"state", state},
              {"revision", revision},
              {"replayed", replayed}}}};
}

class OutboxStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The second matter lets a test name a matter that exists but does not own the run, a
        // different case from an unknown matter.
        ws.exec("INSERT INTO matters(id,name) VALUES('m1','State v. Rao'),('m2','In re Mehta')");
    }

    template <class T>
    static Json answer(const OutboxAnswer<T>& a, OrderedJson (*form)(const T&)) {
        if (!a.ok()) return {{"error", native_error_json(a.error())}};
        // The ordered form is written to text and parsed again as plain `Json`, so comparisons
        // ignore member order; a test of the order itself has to look at the text.
        return {{"ok", parse_json(json_text(form(a.value()))).value()}};
    }

    Json create(const Json& in) {
        auto input = read_create_run_outbox(in);
        // The reader is expected to accept the input, so a refusal that a test looks for must come
        // from the command itself.
        EXPECT_TRUE(input.ok()) << input.error();
        return answer(create_run_outbox(*ws.state, ws.keys, "main", ws.path, input.value()),
                      outbox_write_result_json);
    }
    Json update(const Json& in) {
        auto input = read_update_run_outbox(in);
        EXPECT_TRUE(input.ok()) << input.error();
        return answer(update_run_outbox(*ws.state, ws.keys, "main", ws.path, input.value()),
                      outbox_write_result_json);
    }
    Json transition(const Json& in) {
        auto input = read_transition_run_outbox(in);
        EXPECT_TRUE(input.ok()) << input.error();
        return answer(transition_run_outbox(*ws.state, ws.keys, "main", ws.path, input.value()),
                      outbox_write_result_json);
    }
    Json get(const std::string& id, const std::string& matter = "m1") {
        return answer(get_run_outbox(*ws.state, ws.keys, "main", ws.path, id, matter),
                      run_outbox_record_json);
    }
    // The command already answers with JSON, so there is no form to apply as `answer` does.
    Json list(const std::string& id, const std::string& matter = "m1") {
        auto a = list_run_outbox_events(*ws.state, ws.keys, "main", ws.path, id, matter);
        if (!a.ok()) return {{"error", native_error_json(a.error())}};
        return {{"ok", a.value()}};
    }

    // Creates the run and moves it along `moves`, one transition each; answers its revision.
    std::int64_t make_run(const std::string& id, const Moves& moves) {
        // Keys follow a fixed pattern: "r:create" for the creation of run "r" and "r:0" for its
        // first transition. Tests reuse these keys to provoke replays and conflicts.
        EXPECT_EQ(create(create_input(id, id + ":create")), written(id, "local_created", 0));
        std::int64_t revision = 0;
        for (const auto& [target, extra] : moves) {
            const Json in =
                transition_input(id, revision, target, id + ":" + std::to_string(revision), extra);
            // The transition sent at `revision` must answer `revision` + 1, which the next one
            // then sends. The key uses the revision too, so no two moves of a run share one.
            EXPECT_EQ(transition(in), written(id, target, revision + 1)) << id << " -> " << target;
            ++revision;
        }
        return revision;
    }
    // The window can be chosen here, so a test can call from a window other than "main".
    Json verify(const std::string& id, const std::string& matter = "m1",
                const std::string& window = "main") {
        auto a = verify_run_outbox_chain(*ws.state, ws.keys, window, ws.path, id, matter);
        if (!a.ok()) return {{"error", native_error_json(a.error())}};
        return {{"ok", a.value()}};
    }
    // Success carries no value, so it is shown as a null under "ok", which still differs from any
    // error.
    Json purge(const std::string& id, const std::string& matter = "m1",
               const std::string& window = "main") {
        auto a = purge_run_outbox_private(*ws.state, ws.keys, window, ws.path, id, matter);
        if (!a.ok()) return {{"error", native_error_json(a.error())}};
        return {{"ok", nullptr}};
    }
    static Json recovered(const OutboxAnswer<std::optional<RecoveredRunTask>>& a) {
        if (!a.ok()) return {{"error", native_error_json(a.error())}};
        // Finding nothing to recover is a success with null, not an error.
        return {{"ok", a.value() ? recovered_run_task_json(*a.value()) : Json(nullptr)}};
    }
    Json recover_task(const std::string& matter, const std::string& task_type,
                      const std::string& window = "main") {
        return recovered(
            recover_runtime_task(*ws.state, ws.keys, window, ws.path, matter, task_type));
    }
    Json recover_drafting(const std::string& matter, const std::string& window = "main") {
        return recovered(
            recover_controlled_drafting_run(*ws.state, ws.keys, window, ws.path, matter));
    }

    // Every row of both tables, for checks that a refused write changed nothing.
    std::string dump() {
        std::string out;
        auto locked = lock_workspace_connection(*ws.state, ws.keys, "main", ws.path);
        EXPECT_TRUE(locked.ok());
        if (!locked.ok()) return out;
        // The fixed order makes two dumps of the same rows equal as text, so a plain string
        // comparison finds any change.
        for (const char* sql :
             {"SELECT * FROM run_outbox ORDER BY desktop_request_id",
              "SELECT * FROM run_outbox_events ORDER BY desktop_request_id, sequence"}) {
            auto st = locked->db().prepare(sql);
            EXPECT_TRUE(st.ok());
            for (auto row = st->step(); row.ok() && row.value(); row = st->step()) {
                // A null column gets a mark of its own, so a change from NULL to an empty text
                // shows as well.
                for (int i = 0; i < st->column_count(); ++i)
                    out +=
                        (st->column_is_null(i) ? std::string("<null>") : st->column_text(i)) + "|";
                out += "\n";
            }
        }
        return out;
    }

    // gtest builds a new fixture object for each test, so tests share no rows and may reuse run
    // ids.
    pelmiran::testing::ServiceWorkspace ws;
};

}  // namespace pelmiran::run_outbox::testing
