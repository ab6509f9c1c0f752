/*
 * Describes, as tables of members, how rows of matters, briefs, documents, sources and snapshots
 * become records: each entry pairs an output key with the SQL expression selected for it and the
 * way its value is read. Every accessor builds its RecordSpec on first call and returns the same
 * static object afterwards, so callers share it and must not expect a fresh copy. The expressions
 * name columns through the aliases m, r, d and v where they have one, so a statement using a
 * record has to define those aliases. A brief that has no row is answered from fixed text instead.
 */
#include "repositories/queries/matter_records.h"

#include <vector>

#include "json/number_format.h"
#include "repositories/matters.h"

namespace pelmiran::repositories::queries {
namespace {

using enum Read;

// A null client_id stays null in the answer, while most other optional columns become an empty
// string; a null outcome becomes the text 'None'.
constexpr Member kMatter[] = {
    {"id", "m.id", Text},
    {"workspaceId", "", WorkspaceId},
    // matterList joins only matters that have a revision row, so the default changes
    // nothing there; matterGet answers 0 for a matter without one.
    {"revision", "COALESCE(r.revision, 0)", Integer},
    {"name", "m.name", Text},
    {"clientId", "m.client_id", TextOrNull},
    {"clientName", "COALESCE(m.client_name, '')", Text},
    {"court", "COALESCE(m.court, '')", Text},
    {"caseNumber", "COALESCE(m.case_number, '')", Text},
    {"category", "COALESCE(m.category, '')", Text},
    {"status", "m.status", Text},
    {"outcome", "COALESCE(m.outcome, 'None')", Text},
    {"opposingCounsel", "COALESCE(m.opposing_counsel, '')", Text},
    {"judgeNotes", "COALESCE(m.judge_notes, '')", Text},
    {"firNumber", "COALESCE(m.fir_number, '')", Text},
    {"policeStation", "COALESCE(m.police_station, '')", Text},
    {"cnrNumber", "COALESCE(m.cnr_number, '')", Text},
    {"archivedAt", "m.archived_at", TextOrNull},
    {"createdAt", "m.created_at", Text},
    {"updatedAt", "m.updated_at", Text},
};

// A null research_summary in an existing row answers "", not the sentence that
// default_matter_brief gives when there is no row.
constexpr Member kMatterBrief[] = {
    {"matterId", "matter_id", Text},
    {"summary", "summary", Text},
    {"currentStatus", "current_status", Text},
    {"activeRisks", "active_risks_json", JsonText, Fallback::EmptyArray},
    {"openQuestions", "open_questions_json", JsonText, Fallback::EmptyArray},
    {"researchSummary", "COALESCE(research_summary, '')", Text},
    {"updatedAt", "updated_at", Text},
};

// The fingerprint comes from the joined version row, so it is null when the left join finds none.
constexpr Member kDocument[] = {
    {"id", "d.id", Text},
    {"matterId", "d.matter_id", Text},
    {"currentVersionId", "d.current_version_id", TextOrNull},
    {"name", "d.name", Text},
    {"kind", "d.kind", Text},
    {"createdAt", "d.created_at", Text},
    {"fingerprint", "v.fingerprint", TextOrNull},
};

constexpr Member kSource[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", TextOrNull},
    {"kind", "kind", Text},
    {"title", "title", Text},
    {"canonicalLocator", "canonical_locator", Text},
    {"publisher", "publisher", Text},
    {"documentId", "document_id", TextOrNull},
};

constexpr Member kSourceSnapshot[] = {
    {"id", "id", Text},
    {"sourceId", "source_id", Text},
    {"documentVersionId", "document_version_id", TextOrNull},
    {"contentHash", "content_hash", Text},
    {"capturedAt", "captured_at", Text},
    {"canonicalUrl", "canonical_url", TextOrNull},
};

}  // namespace

const RecordSpec& matter_record() {
    static const RecordSpec spec(kMatter);
    return spec;
}
const RecordSpec& matter_detail_record() {
    // Why the matter cannot be deleted, when it cannot: "ai_runs" or "custody_documents", the
    // first that holds in the order matterDelete checks them; null when it can be.
    static const std::string refusal =
        "CASE WHEN " + matter_has_run_records("m.id") + " THEN 'ai_runs' WHEN " +
        matter_has_custody_documents("m.id") + " THEN 'custody_documents' END";
    // Members refer to their expression text without owning it, so refusal must be static and
    // initialized before this list.
    static const std::vector<Member> members = [] {
        std::vector<Member> all(std::begin(kMatter), std::end(kMatter));
        // With neither condition true the CASE yields NULL, as it has no ELSE; hence TextOrNull.
        all.push_back({"deletionRefusal", refusal, TextOrNull});
        return all;
    }();
    static const RecordSpec spec(members);
    return spec;
}
const RecordSpec& matter_brief_record() {
    static const RecordSpec spec(kMatterBrief);
    return spec;
}
const RecordSpec& document_record() {
    static const RecordSpec spec(kDocument);
    return spec;
}
const RecordSpec& source_record() {
    static const RecordSpec spec(kSource);
    return spec;
}
const RecordSpec& source_snapshot_record() {
    static const RecordSpec spec(kSourceSnapshot);
    return spec;
}

// Written by hand, so its keys must be kept in step with kMatterBrief. Unlike a stored brief,
// updatedAt is null here.
std::string default_matter_brief(std::string_view matter_id) {
    std::string out = "{\"activeRisks\":[],\"currentStatus\":";
    append_jcs_string(out, "Case is active. No status update generated yet.");
    out += ",\"matterId\":";
    // The identifier goes through the JSON string writer, which adds the quotes and escapes: a"b
    // is written as "a\"b".
    append_jcs_string(out, matter_id);
    out += ",\"openQuestions\":[],\"researchSummary\":";
    append_jcs_string(out, "No statutory precedent research pinned.");
    out += ",\"summary\":";
    append_jcs_string(out, "No matter summary has been recorded yet.");
    out += ",\"updatedAt\":null}";
    return out;
}

}  // namespace pelmiran::repositories::queries
