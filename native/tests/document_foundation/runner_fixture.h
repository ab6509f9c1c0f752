#pragma once
// The document commands through the headless runner on a real encrypted workspace whose key
// lives in the session's Secret Service, after a matterCreate of "m1" (revision 0 -> 0 after
// the create; imports raise it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "db/sqlite.h"
#include "document_foundation/import_fixture.h"
#include "support/direct_workspace.h"
#include "support/repository_envelopes.h"
#include "support/runner_session.h"
#include "support/temp_dir.h"

namespace pelmiran::document_foundation::testing {

// A text as an SQL literal, for the tests' own statements (identifiers they made themselves).
inline std::string q(const std::string& text) {
    return "'" + text + "'";
}

// A command failure as the page receives it.
inline Json failure(std::string_view message) {
    return {
        {"error",
         {{"code", "NATIVE_COMMAND_FAILED"}, {"details", {{"message", message}}}, {"version", 1}}}};
}

// A failure of the document store itself (code DOCUMENT_FOUNDATION_FAILED).
inline Json foundation_failure(std::string_view message) {
    return {{"error",
             {{"code", "DOCUMENT_FOUNDATION_FAILED"},
              {"details", {{"message", message}}},
              {"version", 1}}}};
}
// A caller that expected another matter revision.
inline Json revision_conflict(std::int64_t current) {
    return {{"error",
             {{"code", "REVISION_CONFLICT"},
              {"details", {{"currentRevision", current}}},
              {"version", 1}}}};
}

class DocumentRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/test)";
        fs::create_directories(dir / "Case");
        ws = fs::canonical(dir / "Case");
        app = runner();
        ASSERT_EQ(app->call(allow()), Json({{"ok", ws.string()}}));
        ASSERT_EQ(app->call({{"command", "initialize_database"},
                             {"args", {{"workspacePath", ws.string()}}}}),
                  Json({{"ok", "Database initialized successfully"}}));
        std::ifstream manifest(ws / ".veyrun-workspace.json");
        uuid = parse_json(std::string(std::istreambuf_iterator<char>(manifest), {}))
                   .value()["workspaceUuid"]
                   .get<std::string>();
        const Json create = create_matter("m1", "State v. Rao");
        ASSERT_TRUE(create.contains("ok")) << create;
    }

    // Most tests here are of the job commands themselves, whose queue moves only when they run
    // a job; the tests of the document worker let it drain the queue.
    virtual bool worker_drains() const { return false; }
    std::unique_ptr<pelmiran::testing::RunnerSession> runner() const {
        std::vector<std::string> options;
        if (!worker_drains()) options.push_back("--manual-document-jobs");
        return std::make_unique<pelmiran::testing::RunnerSession>(dir.path(), false, "", options);
    }

    // `expected` is the workspace's revision (each matter created raises it).
    Json create_matter(const std::string& id, const std::string& name, std::int64_t expected = 0) {
        return app->call(pelmiran::testing::repository_call(
            ws.string(),
            pelmiran::testing::envelope("c-" + id, "workspace", uuid, id, expected,
                                        {{"type", "matterCreate"}, {"id", id}, {"name", name}})));
    }

    Json allow(const std::string& window = "main") const {
        return {{"command", "allow_workspace_path"},
                {"args", {{"path", ws.string()}}},
                {"window", window}};
    }
    Json import_line(const std::string& source, std::int64_t expected,
                     const Json& document = nullptr, const std::string& window = "main") const {
        Json in = {{"workspacePath", ws.string()},
                   {"matterId", "m1"},
                   {"sourcePath", source},
                   {"expectedRevision", expected}};
        if (!document.is_null()) in["documentId"] = document;
        return {{"command", "import_document"}, {"args", {{"input", in}}}, {"window", window}};
    }
    Json import(const std::string& source, std::int64_t expected, const Json& document = nullptr,
                const std::string& window = "main") {
        return app->call(import_line(source, expected, document, window));
    }
    std::string file(const fs::path& path, const std::string& bytes) {
        write_file(path, bytes);
        return path.string();
    }

    Json tombstone_line(const std::string& version, std::int64_t expected,
                        const std::string& window = "main") const {
        return {{"command", "tombstone_document_version"},
                {"args",
                 {{"input",
                   {{"workspacePath", ws.string()},
                    {"documentVersionId", version},
                    {"expectedRevision", expected}}}}},
                {"window", window}};
    }

    // A document recorded by the repository's attach and never taken into custody (no custody
    // path, no source hash); answers its version id.
    std::string attach(const std::string& document, const fs::path& path) {
        Database d = direct();
        const std::string revision_sql =
            "SELECT COALESCE(MAX(revision),0) FROM domain_revisions WHERE scope_id='m1'";
        const std::int64_t at = count(d, revision_sql);
        const Json attached = app->call(pelmiran::testing::repository_call(
            ws.string(), pelmiran::testing::envelope("c-" + document, "matter", "m1", document, at,
                                                     {{"type", "documentAttach"},
                                                      {"id", document},
                                                      {"matter_id", "m1"},
                                                      {"path", path.string()},
                                                      {"name", path.filename().string()},
                                                      {"size_bytes", 3},
                                                      {"fingerprint", "f1"},
                                                      {"mime_type", "application/pdf"},
                                                      {"needs_ocr", false}})));
        EXPECT_TRUE(attached.contains("ok")) << attached;
        revision = count(d, revision_sql);
        return text(d, "SELECT id FROM document_versions WHERE document_id=" + q(document));
    }

    Json run_line(const std::string& window = "main") const {
        return {{"command", "run_next_document_job"},
                {"args", {{"workspacePath", ws.string()}}},
                {"window", window}};
    }
    Json run() { return app->call(run_line()); }
    // Imports the bytes under `name` and answers the import's record.
    Json add(const std::string& name, const std::string& bytes) {
        const Json answer = import(file(ws / "src" / name, bytes), revision);
        EXPECT_TRUE(answer.contains("ok")) << answer;
        if (!answer.contains("ok")) return Json::object();
        revision = answer["ok"]["revision"].get<std::int64_t>();
        return answer["ok"];
    }
    Json add_file(const fs::path& source) {
        const Json answer = import(source.string(), revision);
        EXPECT_TRUE(answer.contains("ok")) << answer;
        if (!answer.contains("ok")) return Json::object();
        revision = answer["ok"]["revision"].get<std::int64_t>();
        return answer["ok"];
    }

    // Sends `line` to a second runner that kills itself at the crash point; answers whether it
    // died there without answering.
    bool killed_at(std::string_view point, const Json& line) {
        ::setenv("PELMIRAN_CRASH_AT", std::string(point).c_str(), 1);
        auto doomed = runner();
        ::unsetenv("PELMIRAN_CRASH_AT");
        if (doomed->call(allow()) != Json({{"ok", ws.string()}})) return false;
        try {
            doomed->call(line);
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    }

    Database direct() { return pelmiran::testing::open_direct_workspace(ws.string()); }
    // A direct connection on which finalized versions can be rewritten, as a damaged or
    // hand-edited workspace holds them: the guard of their identity is dropped.
    Database unguarded() {
        Database d = direct();
        EXPECT_TRUE(d.exec("DROP TRIGGER IF EXISTS document_versions_immutable_identity").ok());
        return d;
    }

    pelmiran::testing::TempDir dir;
    fs::path ws;
    std::unique_ptr<pelmiran::testing::RunnerSession> app;
    std::string uuid;           // the workspace's, for workspace-scoped commands
    std::int64_t revision = 0;  // the matter's revision after the last import through add()
};

}  // namespace pelmiran::document_foundation::testing
