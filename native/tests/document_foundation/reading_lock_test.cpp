// The read-only document commands on a workspace connection that a failed holder left broken:
// each answers its own lock text and reads nothing.
#include <gtest/gtest.h>

#include "app_services.h"
#include "commands/command_table.h"
#include "document_foundation/runner_fixture.h"
#include "native_services/service_connection.h"
#include "native_services/service_workspace.h"

namespace pelmiran::document_foundation {
namespace {

TEST(DocumentReadingCommands, ABrokenConnectionAnswersEachCommandsLockText) {
    pelmiran::testing::ServiceWorkspace w;
    // As a holder that failed half-way leaves it (a connection still broken from the case
    // before is left as it is).
    auto break_connection = [&] {
        auto locked = lock_workspace_connection(*w.state, w.keys, "main", w.path);
        if (locked.ok()) locked->handle->broken = true;
    };
    ManagedStates states;
    TaskRuntime runtime{1, 1};
    NullEventSink events;
    AppServices app{states, runtime, events, *default_protected_key_store()};
    const std::string with_cause = "Database lock error: " + std::string(kPoisonedLockText);
    const struct {
        const char* command;
        Json input;
        std::string message;
    } cases[] = {
        {"list_document_versions", {{"workspacePath", w.path}, {"documentId", "d1"}}, with_cause},
        {"get_document_preview",
         {{"workspacePath", w.path}, {"documentVersionId", "v1"}},
         with_cause},
        {"search_document_spans",
         {{"workspacePath", w.path}, {"matterId", "m1"}, {"query", "court"}},
         with_cause},
        // The exact spans for AI context name no cause.
        {"list_matter_intelligence_spans",
         {{"workspacePath", w.path}, {"matterId", "m1"}},
         "Database lock error"},
    };
    for (const auto& c : cases) {
        const CommandRow* row = find_command(c.command);
        ASSERT_NE(row, nullptr) << c.command;
        break_connection();
        CommandContext ctx{*row, {c.input}, "main", nullptr, w.state.get(), app, {}, {}};
        const CommandAnswer answer = row->serve(ctx);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(Json({{"error", answer.value}}), testing::failure(c.message)) << c.command;
    }
}

}  // namespace
}  // namespace pelmiran::document_foundation
