// Ids through the headless runner: every command that stores or answers back an id refuses one
// that is blank, longer than 200 bytes or holds a control character, with its usual
// invalid-argument text and without repeating the id; the runner's own line members of the
// wrong type answer a JSON error line and the runner goes on; a brief is only read for a matter
// that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

using Runner = pelmiran::testing::RunnerSession;

const std::string kHuge(10 << 20, 'r');
const std::string kLong(201, 'x');
const std::string kLongest = " " + std::string(198, 'y') + " ";  // 200 bytes, blanks kept

class IdentifierArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "ws");
        ws = fs::canonical(dir / "ws").string();
        ASSERT_EQ(runner.call({{"command", "allow_workspace_path"}, {"args", {{"path", ws}}}}),
                  Json({{"ok", ws}}));
        ASSERT_EQ(
            runner.call({{"command", "initialize_database"}, {"args", {{"workspacePath", ws}}}}),
            Json({{"ok", "Database initialized successfully"}}));
    }

    static Json refused(const std::string& command, const std::string& arg,
                        const std::string& id_key) {
        return {{"error", "invalid args `" + arg + "` for command `" + command + "`: " + id_key +
                              " is invalid"}};
    }

    Json context_request(const std::string& key, const std::string& value) const {
        Json request = {
            {"protocolVersion", 1},
            {"runId", "run-1"},
            {"desktopRequestId", "desktop-1"},
            {"matterId", "m1"},
            {"documents", Json::array()},
            {"entities", Json::array()},
            {"limits", {{"maxItems", 8}, {"maxBytes", 1000}, {"maxTokens", 100}, {"minItems", 0}}}};
        request[key] = value;
        return {{"command", "assemble_local_context"},
                {"args", {{"workspacePath", ws}, {"request", request}}}};
    }

    pelmiran::testing::TempDir dir;
    std::string ws;
    Runner runner{dir.path()};
};

TEST_F(IdentifierArguments, OversizedBlankOrControlIdsAreRefusedWithoutEcho) {
    const Json policy = {{"sourceDomain", "matter_document"}, {"authorityClass", "primary"},
                         {"verificationState", "verified"},   {"sensitivity", "confidential"},
                         {"instructionTrust", "data_only"},   {"policyApproved", true}};
    Json with_document = context_request("runId", "run-1");
    with_document["args"]["request"]["documents"] = {
        {{"documentVersionId", kLong},
         {"sourceHash", "sha256:" + std::string(64, 'a')},
         {"startPage", 1},
         {"endPage", 1},
         {"policy", policy}}};
    Json with_entity = context_request("runId", "run-1");
    with_entity["args"]["request"]["entities"] = {
        {{"entityType", "issue"}, {"entityId", "i\n1"}, {"revision", 0}, {"policy", policy}}};

    const Json outbox_create = {{"desktopRequestId", kHuge},
                                {"matterId", "m1"},
                                {"taskHash", "sha256:" + std::string(64, 'a')},
                                {"contextHash", "sha256:" + std::string(64, 'b')},
                                {"payloadHash", "sha256:" + std::string(64, 'c')},
                                {"inputRevisions", Json::array()},
                                {"task", Json::object()},
                                {"context", Json::object()},
                                {"payload", Json::object()},
                                {"correlationId", "c1"},
                                {"causationId", "k1"},
                                {"idempotencyKey", "run-1:create"}};
    Json blank_correlation = outbox_create;
    blank_correlation["desktopRequestId"] = "run-1";
    blank_correlation["correlationId"] = " \u3000";

    auto in_input = [&](const std::string& command, Json input) {
        input["workspacePath"] = ws;
        return Json{{"command", command}, {"args", {{"input", std::move(input)}}}};
    };
    auto outbox_read = [&](const std::string& command, const std::string& request,
                           const std::string& matter) {
        return Json{
            {"command", command},
            {"args", {{"workspacePath", ws}, {"desktopRequestId", request}, {"matterId", matter}}}};
    };

    struct Case {
        const char* what;
        Json line;
        Json answer;
    };
    const std::vector<Case> cases = {
        {"a 10 MiB request id in the context request", context_request("desktopRequestId", kHuge),
         refused("assemble_local_context", "request", "desktopRequestId")},
        {"a blank run id", context_request("runId", "   "),
         refused("assemble_local_context", "request", "runId")},
        {"a matter id with a control character", context_request("matterId", "m\x01"),
         refused("assemble_local_context", "request", "matterId")},
        {"an overlong selected version", with_document,
         refused("assemble_local_context", "request", "documentVersionId")},
        {"a selected entity with a line break", with_entity,
         refused("assemble_local_context", "request", "entityId")},
        {"a 10 MiB run stored in the outbox",
         {{"command", "create_run_outbox"},
          {"args", {{"workspacePath", ws}, {"input", outbox_create}}}},
         refused("create_run_outbox", "input", "desktopRequestId")},
        {"a blank correlation id",
         {{"command", "create_run_outbox"},
          {"args", {{"workspacePath", ws}, {"input", blank_correlation}}}},
         refused("create_run_outbox", "input", "correlationId")},
        {"a 10 MiB run read back", outbox_read("get_run_outbox", kHuge, "m1"),
         refused("get_run_outbox", "desktopRequestId", "desktopRequestId")},
        {"an empty matter of a chain", outbox_read("verify_run_outbox_chain", "run-1", ""),
         refused("verify_run_outbox_chain", "matterId", "matterId")},
        {"an overlong matter of a draft",
         {{"command", "save_draft_recovery"},
          {"args",
           {{"workspacePath", ws},
            {"matterId", kLong},
            {"scopeKey", "draft"},
            {"title", "t"},
            {"content", "c"}}}},
         refused("save_draft_recovery", "matterId", "matterId")},
        {"an overlong revision entity",
         {{"command", "resolve_local_input_revisions"},
          {"args",
           {{"workspacePath", ws},
            {"matterId", "m1"},
            {"revisions", {{{"entityType", "issue"}, {"entityId", kLong}, {"revision", 0}}}}}}},
         refused("resolve_local_input_revisions", "revisions", "entityId")},
        {"an overlong document of an import",
         in_input("import_document", {{"matterId", "m1"},
                                      {"sourcePath", (dir / "none.txt").string()},
                                      {"expectedRevision", 0},
                                      {"documentId", kLong}}),
         refused("import_document", "input", "documentId")},
        {"a blank job", in_input("get_document_job", {{"jobId", ""}}),
         refused("get_document_job", "input", "jobId")},
        {"a blank matter of a search",
         in_input("search_document_spans", {{"matterId", " "}, {"query", "bail"}}),
         refused("search_document_spans", "input", "matterId")},
        {"one bad version in a list",
         in_input("list_matter_intelligence_spans",
                  {{"matterId", "m1"}, {"documentVersionIds", {"dv1", "dv\t2"}}}),
         refused("list_matter_intelligence_spans", "input", "documentVersionIds")},
    };
    for (const Case& c : cases) {
        const std::string text = runner.call_text(c.line);
        EXPECT_LT(text.size(), 1000u) << c.what;  // the id never comes back
        EXPECT_EQ(parse_json(text).value(), c.answer) << c.what;
    }

    // An id of exactly 200 bytes, blanks and all, passes the rule and reaches the command.
    EXPECT_EQ(
        runner.call(in_input("search_document_spans", {{"matterId", kLongest}, {"query", "x"}})),
        Json({{"ok", Json::array()}}));
    const Json found = runner.call(outbox_read("get_run_outbox", kLongest, "m1"));
    ASSERT_TRUE(found.contains("error")) << found;
    EXPECT_TRUE(found["error"].is_object()) << found;  // the outbox's own answer, not the rule's
}

TEST_F(IdentifierArguments, BriefOfAMissingMatterIsNotFound) {
    const Json brief = {
        {"command", "execute_repository_query"},
        {"args",
         {{"workspacePath", ws},
          {"envelope",
           {{"version", 1}, {"query", {{"type", "matterBriefGet"}, {"matterId", "m-none"}}}}}}}};
    EXPECT_EQ(runner.call(brief), Json({{"error", {{"code", "NOT_FOUND"}, {"entity", "matter"}}}}));
}

TEST(RunnerLines, MembersOfTheWrongTypeAnswerAnErrorLine) {
    pelmiran::testing::TempDir dir;
    Runner runner(dir.path());
    const Json wrong_window = {{"error", "\"window\" must be a window label text"}};
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"({"command":"get_ocr_capabilities","window":5})", wrong_window},
        {R"({"command":"get_ocr_capabilities","window":null})", wrong_window},
        {R"({"command":"get_ocr_capabilities","window":{"label":"main"}})", wrong_window},
        {R"({"grant":"/x","dialog":7})",
         {{"error", "grant needs a path and dialog \"open\" or \"save\""}}},
    };
    for (const auto& [line, answer] : cases)
        EXPECT_EQ(parse_json(runner.call_raw(line)).value(), answer) << line;
    // The runner is still there for the next line.
    EXPECT_TRUE(
        runner.call({{"command", "get_ocr_capabilities"}, {"window", "main"}}).contains("ok"));
}

}  // namespace
}  // namespace pelmiran
