// Client changes through the headless runner on a real encrypted workspace, its key in the
// session's Secret Service: a client change raises the revision of every matter linked to it
// and leaves one audit row per matter. What the runner answers is checked against the rows
// read back by a keyed connection of the test process itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

namespace fs = std::filesystem;
using testing::envelope;
using testing::repository_call;
using testing::RunnerSession;

// Starts a runner on a new workspace for the test. Commands are sent at the revision read from the
// database just before, and the test's own connection then reads the matters, revisions and audit
// rows they leave.
class ClientChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        // After a skip the runner stays empty, which is fine because the test body that uses it
        // does not run.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "ws");
        ws = fs::canonical(dir / "ws").string();
        runner.emplace(dir.path(), /*memory_keystore=*/false);
        ASSERT_EQ(runner->call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
                  Json({{"ok", ws}}));
        // The workspace uuid is not known yet, so the scope id is a made-up x and the command is
        // expected to fail. It is sent for its side effect, which lets the uuid be read from the
        // file below.
        ASSERT_TRUE(
            runner
                ->call(repository_call(ws, envelope("c0", "workspace", "x", "x", 0,
                                                    {{"type", "clientDelete"}, {"id", "none"}})))
                .contains("error"));  // opens (and creates) the workspace
        std::ifstream in(fs::path(ws) / ".veyrun-workspace.json");
        uuid = parse_json(std::string(std::istreambuf_iterator<char>(in), {}))
                   .value()["workspaceUuid"]
                   .get<std::string>();
    }

    // Returns a single text. An SQL NULL or a missing row comes back as the word NULL, and so does
    // a failed query, which is recorded as a failure as well.
    std::string read(const std::string& sql) {
        Database d = testing::open_direct_workspace(ws);
        auto v = d.query_text(sql);
        EXPECT_TRUE(v.ok()) << v.error();
        return v.ok() && v.value() ? *v.value() : "NULL";
    }
    // The scope must have a revision row: without one, read gives NULL and stoll throws.
    std::int64_t revision(const std::string& scope_type, const std::string& scope_id) {
        return std::stoll(read("SELECT revision FROM domain_revisions WHERE scope_type='" +
                               scope_type + "' AND scope_id='" + scope_id + "'"));
    }

    // Sent at the scope's current revision, as read from the workspace.
    Json send(const std::string& scope_type, const std::string& scope_id, const std::string& entity,
              Json payload) {
        // Callers pass an empty id for the workspace, and its uuid is filled in here.
        const std::string id = scope_type == "workspace" ? uuid : scope_id;
        // After a send, `sent` is the number of the command just given, which the audit check uses
        // to name it again.
        return runner->call(
            repository_call(ws, envelope("cmd-" + std::to_string(++sent), scope_type, id, entity,
                                         revision(scope_type, id), std::move(payload))));
    }
    // Creating and updating take the same fields, so the type is the one difference between the
    // two.
    Json client(const std::string& type, const std::string& id, const std::string& name) {
        return send("workspace", "", id,
                    {{"type", type},
                     {"id", id},
                     {"name", name},
                     {"email", "legal@rao.example"},
                     {"phone", ""},
                     {"company", "Rao Industries Pvt Ltd"},
                     {"address", ""}});
    }
    Json link(const std::string& matter, const std::optional<std::string>& client_id) {
        Json payload = {{"type", "clientLinkMatter"}, {"matter_id", matter}};
        // Without a client the field is left out altogether, and the command then unlinks the
        // matter.
        if (client_id) payload["client_id"] = *client_id;
        return send("matter", matter, matter, payload);
    }
    // The matter rows a client command may touch, for "nothing changed" checks.
    std::string matters() {
        // One entry per matter, as id:client:name:time:revision. The ifnull is needed because
        // joining a NULL with || makes the whole entry NULL, and group_concat would drop that
        // matter from the text.
        return read(
            "SELECT group_concat(m.id || ':' || ifnull(m.client_id, '-') || ':' || m.client_name "
            "|| ':' || m.updated_at || ':' || r.revision, ' ') FROM (SELECT * FROM matters ORDER "
            "BY id) m JOIN domain_revisions r ON r.scope_type='matter' AND r.scope_id=m.id");
    }

    testing::TempDir dir;
    std::string ws;
    std::string uuid;
    // Declared after dir and so destroyed before it: the runner is gone by the time the folder is
    // removed. It is optional because it can start only when SetUp has made the workspace.
    std::optional<RunnerSession> runner;
    int sent = 0;
};

const Json kNotFoundClient = {{"error", {{"code", "NOT_FOUND"}, {"entity", "client"}}}};

TEST_F(ClientChanges, UpdateRaisesEveryLinkedMatterAndDeleteUnlinksThem) {
    // m3 stays without a client during the update, to show that a matter not linked to it is left
    // alone.
    for (const char* m : {"m1", "m2", "m3"})
        ASSERT_TRUE(
            send("workspace", "", m,
                 {{"type", "matterCreate"}, {"id", m}, {"name", std::string("Matter ") + m}})
                .contains("ok"));
    ASSERT_TRUE(client("clientCreate", "c1", "Rao Industries").contains("ok"));
    ASSERT_TRUE(client("clientCreate", "c2", "Joshi").contains("ok"));
    // Linked in descending id order; m2 is raised twice more than m1 beforehand.
    ASSERT_TRUE(link("m2", "c1").contains("ok"));
    // Linking the same client again still counts as a change and raises m2 once more.
    ASSERT_TRUE(link("m2", "c1").contains("ok"));
    ASSERT_TRUE(link("m1", "c1").contains("ok"));
    EXPECT_EQ(read("SELECT client_name FROM matters WHERE id='m1'"), "Rao Industries");
    const std::int64_t r1 = revision("matter", "m1");
    const std::int64_t r2 = revision("matter", "m2");
    // A new matter stands at revision 0 and a link adds one, so m1 with one link is at 1 and m2
    // with two is at 2. The different numbers would show up a revision reported for the wrong
    // matter.
    ASSERT_EQ(r1, 1);
    ASSERT_EQ(r2, 2);

    // An unknown client is refused with nothing touched.
    const std::string untouched = matters();
    EXPECT_EQ(client("clientUpdate", "c404", "Nobody"), kNotFoundClient);
    EXPECT_EQ(send("workspace", "", "c404", {{"type", "clientDelete"}, {"id", "c404"}}),
              kNotFoundClient);
    EXPECT_EQ(link("m3", "c404"), kNotFoundClient);
    // The text includes the update times and revisions, so a refused command may not even touch
    // those.
    EXPECT_EQ(matters(), untouched);

    const std::int64_t workspace_before = revision("workspace", uuid);
    const Json updated = client("clientUpdate", "c1", "Rao Industries Ltd");
    ASSERT_TRUE(updated.contains("ok")) << updated;
    EXPECT_EQ(updated["ok"]["revision"], workspace_before + 1);
    EXPECT_EQ(updated["ok"]["event"]["eventType"], "client.updated");
    // The matters are listed by id, not in the order they were linked: m1 goes from 1 to 2, and m2
    // from 2 to 3.
    EXPECT_EQ(updated["ok"]["data"],
              Json({{"affectedMatters",
                     {{{"id", "m1"}, {"revision", r1 + 1}}, {{"id", "m2"}, {"revision", r2 + 1}}}},
                    {"clientId", "c1"},
                    {"clientName", "Rao Industries Ltd"},
                    {"id", "c1"}}));
    EXPECT_EQ(read("SELECT group_concat(id || '=' || client_name, ',') FROM (SELECT * FROM "
                   "matters ORDER BY id)"),
              "m1=Rao Industries Ltd,m2=Rao Industries Ltd,m3=");
    EXPECT_EQ(revision("matter", "m1"), r1 + 1);
    EXPECT_EQ(revision("matter", "m2"), r2 + 1);
    // The workspace goes up by one for the command, however many matters it reaches.
    EXPECT_EQ(revision("workspace", uuid), workspace_before + 1);

    // One secondary row per matter, bound to it with its new revision and no command, written
    // before the command's own row.
    const std::string cmd = "cmd-" + std::to_string(sent);
    // Reads the audit rows from the first snapshot row onward, in the order they were written,
    // with a dash for NULL. The client's own row comes last; it has no matter but does have the
    // command's id and hash, and its payload repeats the data of the answer.
    EXPECT_EQ(
        read("SELECT group_concat(row, ' ; ') FROM (SELECT ifnull(matter_id, '-') || '|' || "
             "event_type || '|' || entity_type || '|' || entity_id || '|' || revision || '|' || "
             "ifnull(command_id, '-') || '|' || ifnull(command_hash, '-') || '|' || payload_json "
             "AS row FROM audit_events WHERE id >= (SELECT min(id) FROM audit_events WHERE "
             "event_type='matter.clientSnapshotUpdated') ORDER BY id)"),
        "m1|matter.clientSnapshotUpdated|client|c1|" + std::to_string(r1 + 1) +
            R"(|-|-|{"causedByCommandId":")" + cmd + R"(","clientId":"c1"} ; )" +
            "m2|matter.clientSnapshotUpdated|client|c1|" + std::to_string(r2 + 1) +
            R"(|-|-|{"causedByCommandId":")" + cmd + R"(","clientId":"c1"} ; )" +
            "-|client.updated|record|c1|" + std::to_string(workspace_before + 1) + "|" + cmd + "|" +
            read("SELECT command_hash FROM audit_events WHERE command_id='" + cmd + "'") + "|" +
            json_text(Json{{"data", updated["ok"]["data"]}}));

    // A client of no matter: an empty list and no secondary row.
    const Json lone = client("clientUpdate", "c2", "Joshi & Co");
    ASSERT_TRUE(lone.contains("ok")) << lone;
    EXPECT_EQ(lone["ok"]["data"]["affectedMatters"], Json::array());
    // Still the two rows from the update of c1.
    EXPECT_EQ(read("SELECT count(*) FROM audit_events WHERE event_type LIKE 'matter.clientS%'"),
              "2");

    // Unlinking clears the link and the name; linking to another client copies its name.
    ASSERT_TRUE(link("m1", std::nullopt).contains("ok"));
    ASSERT_TRUE(link("m3", "c2").contains("ok"));
    // An unlinked matter shows null and then nothing after the slash, because the name is cleared
    // to an empty text and not to NULL.
    EXPECT_EQ(read("SELECT group_concat(id || '=' || ifnull(client_id, 'null') || '/' || "
                   "client_name, ',') FROM (SELECT * FROM matters ORDER BY id)"),
              "m1=null/,m2=c1/Rao Industries Ltd,m3=c2/Joshi & Co");

    // A matter whose revision row outlived it: the link is NOT_FOUND "matter".
    ASSERT_TRUE(
        send("matter", "m3", "m3", {{"type", "matterDelete"}, {"id", "m3"}}).contains("ok"));
    // The link can be sent at all because the revision row is still there; without it, revision()
    // would throw before the runner was asked.
    EXPECT_EQ(link("m3", "c2"), Json({{"error", {{"code", "NOT_FOUND"}, {"entity", "matter"}}}}));

    // m2 is the last matter linked to c1, since m1 was unlinked and m3 belonged to c2. It stands
    // at 3 after two links and one update, so the removal takes it to 4.
    const std::int64_t m2_before = revision("matter", "m2");
    const Json deleted = send("workspace", "", "c1", {{"type", "clientDelete"}, {"id", "c1"}});
    ASSERT_TRUE(deleted.contains("ok")) << deleted;
    // The client id and name in the answer are what the matters now hold, so they are null and
    // empty, while `id` still names the removed client.
    EXPECT_EQ(deleted["ok"]["data"],
              Json({{"affectedMatters", {{{"id", "m2"}, {"revision", m2_before + 1}}}},
                    {"clientId", nullptr},
                    {"clientName", ""},
                    {"id", "c1"}}));
    EXPECT_EQ(read("SELECT ifnull(client_id, 'null') || '/' || client_name FROM matters WHERE "
                   "id='m2'"),
              "null/");
    EXPECT_EQ(read("SELECT count(*) FROM clients WHERE id='c1'"), "0");
    // The removal leaves its own kind of row on the matter, bound to the revision it raised.
    EXPECT_EQ(read("SELECT matter_id || '|' || revision FROM audit_events WHERE "
                   "event_type='matter.clientUnlinked'"),
              "m2|" + std::to_string(m2_before + 1));
}

}  // namespace
}  // namespace pelmiran
