// execute_repository_command through the headless runner, on a real encrypted workspace that
// the runner's own opener creates: the same router, command table and blocking pool as the
// application.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/json.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using Runner = pelmiran::testing::RunnerSession;

using testing::chronology_add;
using testing::envelope;
using testing::repository_call;

const Json kPersistence = {
    {"error",
     {{"code", "PERSISTENCE_ERROR"}, {"message", "The local repository operation failed"}}}};
// A folder the window has not been granted: the fixed message, with the cause for the page.
const Json kNotApproved = {{"error",
                            {{"code", "PERSISTENCE_ERROR"},
                             {"details", {{"cause", "not_approved"}}},
                             {"message", "The local repository operation failed"}}}};

TEST(RepositoryCommand, WritesReplaysAndRefusesThroughTheRunner) {
    pelmiran::testing::TempDir dir;
    fs::create_directories(dir / "ws");
    fs::create_directories(dir / "other");
    const std::string folder = fs::canonical(dir / "ws").string();
    const std::string other = fs::canonical(dir / "other").string();
    Runner runner(dir.path());

    // Before approval the workspace is never opened, whatever the envelope holds.
    Json bad = chronology_add("c0", "e0", 0);
    bad["commandVersion"] = 2;
    EXPECT_EQ(runner.call(repository_call(folder, bad)), kNotApproved);
    EXPECT_FALSE(fs::exists(dir / "ws" / "veyrun_matter.db"));

    ASSERT_EQ(runner.call({{"command", "allow_workspace_path"}, {"args", {{"path", folder}}}}),
              Json({{"ok", folder}}));
    EXPECT_EQ(
        runner.call(repository_call(folder, bad)),
        Json({{"error", {{"code", "VALIDATION_ERROR"}, {"message", "commandVersion must be 1"}}}}));
    EXPECT_EQ(runner.call(repository_call(other, chronology_add("c0", "e0", 0))), kNotApproved);
    EXPECT_EQ(runner.call(repository_call(folder, chronology_add("c0", "e0", 0))),
              Json({{"error", {{"code", "NOT_FOUND"}, {"entity", "scope"}}}}));

    // The database is encrypted on disk, and its identity names the workspace scope.
    {
        std::ifstream db(dir / "ws" / "veyrun_matter.db", std::ios::binary);
        std::string header(16, '\0');
        db.read(header.data(), 16);
        EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    }
    std::ifstream manifest(dir / "ws" / ".veyrun-workspace.json");
    const std::string uuid = parse_json(std::string(std::istreambuf_iterator<char>(manifest), {}))
                                 .value()["workspaceUuid"]
                                 .get<std::string>();

    Json create = envelope("c1", "workspace", uuid, "m1", 0,
                           {{"type", "matterCreate"}, {"id", "m1"}, {"name", "State v. Rao"}});
    Json created = runner.call(repository_call(folder, create));
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    EXPECT_EQ(created["ok"]["revision"], 1);

    const std::string added_text =
        runner.call_text(repository_call(folder, chronology_add("c2", "e1", 0)));
    Json added = parse_json(added_text).value();
    ASSERT_TRUE(added.contains("ok")) << added_text;
    EXPECT_EQ(added["ok"]["revision"], 1);
    EXPECT_EQ(added["ok"]["event"]["eventType"], "chronology.added");
    EXPECT_EQ(added["ok"]["data"], Json({{"id", "e1"}}));
    ASSERT_TRUE(runner.call(repository_call(folder, chronology_add("c3", "e2", 1))).contains("ok"));

    // The same envelope again: the stored answer, byte for byte, though the matter moved on.
    EXPECT_EQ(runner.call_text(repository_call(folder, chronology_add("c2", "e1", 0))), added_text);

    Json changed = chronology_add("c2", "e1", 0);
    changed["payload"]["event"] = "Charge sheet filed late";
    EXPECT_EQ(runner.call(repository_call(folder, changed)),
              Json({{"error",
                     {{"code", "VALIDATION_ERROR"},
                      {"message", "commandId is already bound to different command content"}}}}));
    EXPECT_EQ(runner.call(repository_call(folder, chronology_add("c4", "e3", 1))),
              Json({{"error", {{"code", "REVISION_CONFLICT"}, {"current_revision", 2}}}}));
    Json blank_event = chronology_add("c5", "e4", 2);
    blank_event["payload"]["event"] = "   ";
    EXPECT_EQ(runner.call(repository_call(folder, blank_event)),
              Json({{"error", {{"code", "VALIDATION_ERROR"}, {"message", "event is invalid"}}}}));
    // The refused commands wrote nothing: the next one still expects revision 2.
    Json next = runner.call(repository_call(folder, chronology_add("c6", "e5", 2)));
    ASSERT_TRUE(next.contains("ok")) << next.dump();
    EXPECT_EQ(next["ok"]["revision"], 3);

    // Another window has not approved the folder.
    EXPECT_EQ(runner.call(repository_call(folder, chronology_add("c7", "e6", 3), "second")),
              kNotApproved);

    // Arguments that cannot be decoded are the framework's plain texts.
    Json unknown_kind = chronology_add("c8", "e7", 3);
    unknown_kind["payload"]["type"] = "chronologyAppend";
    const Json refused = runner.call(repository_call(folder, unknown_kind));
    ASSERT_TRUE(refused.contains("error") && refused["error"].is_string()) << refused.dump();
    EXPECT_EQ(refused["error"].get<std::string>().rfind(
                  "invalid args `envelope` for command `execute_repository_command`: unknown "
                  "variant `chronologyAppend`",
                  0),
              0u)
        << refused.dump();
    EXPECT_EQ(
        runner.call(
            {{"command", "execute_repository_command"}, {"args", {{"workspacePath", folder}}}}),
        Json({{"error", "command execute_repository_command missing required key envelope"}}));
}

// The envelope's text is bounded before anything is built from it, on the runner's road as on
// the web view's: a 65 MiB envelope gets the size refusal naming its exact length, while one
// carrying 10 MiB of result bytes (written as numbers, about 37 MiB) is read and reaches the
// command.
TEST(RepositoryCommand, TheEnvelopeBoundHoldsOnTheRunnersRoad) {
    pelmiran::testing::TempDir dir;
    fs::create_directories(dir / "ws");
    const std::string folder = fs::canonical(dir / "ws").string();
    Runner runner(dir.path());
    ASSERT_EQ(runner.call({{"command", "allow_workspace_path"}, {"args", {{"path", folder}}}}),
              Json({{"ok", folder}}));

    // Tens of mebibytes through a debug build on a loaded machine take well over the default
    // minute; the bound only tells a hang from a slow answer (and stays under the test timeout).
    constexpr int kPatienceForTensOfMebibytes = 240000;
    auto call_with = [&](const std::string& envelope_text) {
        return runner.call_raw(
            R"({"command":"execute_repository_command","args":{"workspacePath":)" +
                json_text(Json(folder)) + R"(,"envelope":)" + envelope_text + "}}",
            kPatienceForTensOfMebibytes);
    };

    Json big = chronology_add("c1", "e1", 0);
    big["payload"]["event"] = "";
    std::string text = json_text(big);
    const std::string pad(65u * 1024u * 1024u - text.size(), 'x');
    text.insert(text.find(R"("event":"")") + 9, pad);
    ASSERT_EQ(text.size(), 65u * 1024u * 1024u);
    EXPECT_EQ(call_with(text),
              json_text(Json({{"error",
                               "invalid args `envelope` for command `execute_repository_command`: "
                               "the argument is 68157440 bytes long, more than the 67108864 bytes "
                               "allowed"}})));

    std::string bytes;
    for (std::size_t i = 0; i < 10485760; ++i) {
        bytes += std::to_string(i % 256);
        bytes += ',';
    }
    bytes.back() = ']';
    Json persist = envelope("c2", "matter", "m1", "request:1", 0,
                            {{"type", "controlledDraftingProposalPersist"},
                             {"matter_id", "m1"},
                             {"desktop_request_id", "request:1"},
                             {"task", {{"taskType", "draft"}}},
                             {"result", {{"status", "completed"}}},
                             {"result_bytes", Json::array()}});
    std::string persist_text = json_text(persist);
    persist_text.replace(persist_text.find(R"("result_bytes":[])") + 15, 2, "[" + bytes);
    ASSERT_GT(persist_text.size(), 30u * 1024u * 1024u);
    const Json accepted = parse_json(call_with(persist_text)).value();
    // Read and decoded: the answer is the command's own, a repository error object.
    ASSERT_TRUE(accepted.contains("error")) << accepted.dump().substr(0, 300);
    EXPECT_TRUE(accepted["error"].is_object()) << accepted.dump().substr(0, 300);
    EXPECT_TRUE(accepted["error"].contains("code")) << accepted.dump().substr(0, 300);
}

}  // namespace
}  // namespace pelmiran
