// A matter's brief: saved as a whole, each save replacing every column of the one row the
// matter has. A matter without a brief gets one on its first save, so nothing here is
// NOT_FOUND; a matter that does not exist fails on the row's reference.
#include <variant>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kBriefBytes = 100000;

HandlerResult apply(Database& db, const MatterBriefSave& b) {
    PELMIRAN_TRY(validate_text_length(b.summary, "summary", kBriefBytes));
    PELMIRAN_TRY(validate_text_length(b.current_status, "currentStatus", kBriefBytes));
    PELMIRAN_TRY(validate_text_length(b.research_summary, "researchSummary", kBriefBytes));
    if (!b.active_risks.is_array() || !b.open_questions.is_array())
        return validation_error("brief risks and questions must be arrays");
    PELMIRAN_TRY_ASSIGN(auto risks, bounded_json_text(b.active_risks, "activeRisks", kBriefBytes));
    PELMIRAN_TRY_ASSIGN(auto questions,
                        bounded_json_text(b.open_questions, "openQuestions", kBriefBytes));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO matter_briefs (matter_id, summary, current_status, "
                           "active_risks_json, open_questions_json, research_summary) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(matter_id) DO UPDATE SET "
                           "summary=excluded.summary, current_status=excluded.current_status, "
                           "active_risks_json=excluded.active_risks_json, "
                           "open_questions_json=excluded.open_questions_json, "
                           "research_summary=excluded.research_summary, "
                           "updated_at=datetime('now','utc')",
                           b.matter_id, b.summary, b.current_status, risks, questions,
                           b.research_summary));
    return CommandOutcome{"matterBrief.saved", Json{{"matterId", b.matter_id}}};
}

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(Brief);

HandlerResult execute_brief_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::Brief>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
