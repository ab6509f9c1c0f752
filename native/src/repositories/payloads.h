#pragma once
// The 58 kinds of repository command and the records nested in their payloads.
//
// This file is the table of kinds: each struct lists its wire name, how its envelope must be
// bound to it, and its members in declaration order with their types and defaults. Decoding,
// the command-hash text and the value form are all derived from these lists, so adding a kind
// means adding one struct here and naming it in `RepositoryCommand` below.
//
// Payload members are snake case and a payload refuses any member it does not declare; the
// nested records have camel-case members and skip undeclared ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/json.h"
#include "repositories/wire/record.h"
#include "result.h"

namespace pelmiran::repositories {

using wire::ByteList;
using wire::field;
using wire::field_with_default;

// How the envelope's scope and entity must match a payload (checked by the dispatcher).
enum class ScopeKind { Workspace, Matter };
enum class EntitySource {
    Member,             // the text member `entity_member`
    TaskId,             // the `id` of the task record `entity_member`
    ApprovalCandidate,  // the text `candidateVersionId` of the JSON object `entity_member`
};
struct Binding {
    ScopeKind scope;
    std::string_view scope_member;  // for matter scope: the member holding the matter id
    EntitySource entity_source;
    std::string_view entity_member;
};
constexpr Binding matter_binding(std::string_view entity_member) {
    return {ScopeKind::Matter, "matter_id", EntitySource::Member, entity_member};
}
// matterUpdate and matterDelete name their matter in `id`.
constexpr Binding matter_self_binding() {
    return {ScopeKind::Matter, "id", EntitySource::Member, "id"};
}
constexpr Binding workspace_binding(std::string_view entity_member) {
    return {ScopeKind::Workspace, "", EntitySource::Member, entity_member};
}
constexpr Binding task_binding() {
    return {ScopeKind::Matter, "matter_id", EntitySource::TaskId, "task"};
}
constexpr Binding approval_binding() {
    return {ScopeKind::Matter, "matter_id", EntitySource::ApprovalCandidate, "approval_receipt"};
}

#define PELMIRAN_RECORD(Name)                                              \
    using Self = Name;                                                     \
    static constexpr std::string_view record_name = #Name;                 \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Skip; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence;

// The domain module whose handler serves a kind. The routing table is generated from the
// kinds' own `module`, and each built module checks at compile time that it handles every
// kind naming it (PELMIRAN_MODULE_HANDLES_ITS_KINDS in repositories/handlers.h).
enum class HandlerModule {
    Matter,
    LegacyImport,
    Document,
    Canonical,
    Timeline,
    Workflow,
    ClientsBilling,
    SettingsGraph,
    Artefact,
    Brief,
};

// A payload kind: its record name, wire name, how its envelope binds to it, and the module
// that handles it.
#define PELMIRAN_KIND(Name, wire_name, kind_binding, handler_module)         \
    using Self = Name;                                                       \
    static constexpr HandlerModule module = HandlerModule::handler_module;   \
    static constexpr std::string_view kind_name = wire_name;                 \
    static constexpr std::string_view record_name = #Name;                   \
    static constexpr Binding binding = kind_binding;                         \
    static constexpr auto undeclared = ::pelmiran::wire::Undeclared::Refuse; \
    static constexpr auto overlong = ::pelmiran::wire::Overlong::InSequence; \
    static constexpr std::string_view tag = "type";                          \
    static std::string refusal_description() {                               \
        return "struct variant RepositoryCommand::" #Name;                   \
    }

// A member under its own name; a member whose absence gives its empty value.
#define F(m) field(#m, &Self::m)
#define D(m) field_with_default(#m, &Self::m)

// ---- nested records ----

struct DocumentInput {
    PELMIRAN_RECORD(DocumentInput)
    std::string id;
    std::string path;
    std::string name;
    std::int64_t size_bytes = 0;
    std::string fingerprint;
    std::string mime_type;
    bool needs_ocr = false;
    std::optional<std::string> kind;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("path", &Self::path),
                          field("name", &Self::name),
                          field("sizeBytes", &Self::size_bytes),
                          field("fingerprint", &Self::fingerprint),
                          field("mimeType", &Self::mime_type),
                          field("needsOcr", &Self::needs_ocr),
                          field("kind", &Self::kind)};
    }
};

struct TaskInput {
    PELMIRAN_RECORD(TaskInput)
    std::string id;
    std::string phase;
    std::string title;
    std::string description;
    std::string status;
    bool is_active = false;
    static constexpr auto fields() {
        return std::tuple{
            field("id", &Self::id),         field("phase", &Self::phase),
            field("title", &Self::title),   field("description", &Self::description),
            field("status", &Self::status), field_with_default("isActive", &Self::is_active)};
    }
};

struct LegacyDocumentInput {
    PELMIRAN_RECORD(LegacyDocumentInput)
    std::string id;
    std::string path;
    std::string name;
    std::int64_t size_bytes = 0;
    std::string fingerprint;
    std::string mime_type;
    bool needs_ocr = false;
    std::optional<std::string> kind;
    std::optional<std::string> version_id;
    std::optional<std::string> source_id;
    std::optional<std::string> source_snapshot_id;
    std::optional<std::string> content_hash;
    std::optional<std::string> created_at;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("path", &Self::path),
                          field("name", &Self::name),
                          field("sizeBytes", &Self::size_bytes),
                          field("fingerprint", &Self::fingerprint),
                          field("mimeType", &Self::mime_type),
                          field("needsOcr", &Self::needs_ocr),
                          field("kind", &Self::kind),
                          field("versionId", &Self::version_id),
                          field("sourceId", &Self::source_id),
                          field("sourceSnapshotId", &Self::source_snapshot_id),
                          field("contentHash", &Self::content_hash),
                          field("createdAt", &Self::created_at)};
    }
};

struct LegacyChronologyInput {
    PELMIRAN_RECORD(LegacyChronologyInput)
    std::string id;
    std::optional<std::string> document_id;
    std::string date;
    std::string event;
    std::string source_reference;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("documentId", &Self::document_id),
                          field("date", &Self::date), field("event", &Self::event),
                          field("sourceReference", &Self::source_reference)};
    }
};

struct LegacyCitationInput {
    PELMIRAN_RECORD(LegacyCitationInput)
    std::string id;
    std::optional<std::string> document_id;
    std::optional<std::string> source_snapshot_id;
    std::string section;
    std::string act;
    std::string status;
    std::string equivalent;
    std::string change_note;
    std::string source_reference;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("documentId", &Self::document_id),
                          field("sourceSnapshotId", &Self::source_snapshot_id),
                          field("section", &Self::section),
                          field("act", &Self::act),
                          field("status", &Self::status),
                          field("equivalent", &Self::equivalent),
                          field("changeNote", &Self::change_note),
                          field("sourceReference", &Self::source_reference)};
    }
};

struct LegacyDeadlineInput {
    PELMIRAN_RECORD(LegacyDeadlineInput)
    std::string id;
    std::string label;
    std::string date;
    std::string deadline_type;
    bool notified = false;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("label", &Self::label),
                          field("date", &Self::date), field("deadlineType", &Self::deadline_type),
                          field("notified", &Self::notified)};
    }
};

struct LegacyResearchNoteInput {
    PELMIRAN_RECORD(LegacyResearchNoteInput)
    std::string id;
    std::string content;
    Json citations;
    std::string source;
    std::optional<std::string> created_at;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("content", &Self::content),
                          field("citations", &Self::citations), field("source", &Self::source),
                          field("createdAt", &Self::created_at)};
    }
};

struct LegacyDraftVersionInput {
    PELMIRAN_RECORD(LegacyDraftVersionInput)
    std::string id;
    std::string title;
    std::string content;
    std::optional<std::string> content_format;
    std::optional<std::string> content_hash;
    Json metadata;  // an empty object when absent; null stays null
    std::optional<std::string> created_by;
    std::optional<std::string> saved_at;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("title", &Self::title),
                          field("content", &Self::content),
                          field("contentFormat", &Self::content_format),
                          field("contentHash", &Self::content_hash),
                          field_with_default("metadata", &Self::metadata),
                          field("createdBy", &Self::created_by),
                          field("savedAt", &Self::saved_at)};
    }
};

struct LegacyPartyInput {
    PELMIRAN_RECORD(LegacyPartyInput)
    std::string id;
    std::string name;
    std::string role;
    std::string contact_info;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("name", &Self::name),
                          field("role", &Self::role), field("contactInfo", &Self::contact_info)};
    }
};

struct LegacyWitnessInput {
    PELMIRAN_RECORD(LegacyWitnessInput)
    std::string id;
    std::string name;
    std::optional<std::string> associated_party_id;
    std::string testimony_summary;
    std::optional<std::int64_t> credibility_score;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("name", &Self::name),
                          field("associatedPartyId", &Self::associated_party_id),
                          field("testimonySummary", &Self::testimony_summary),
                          field("credibilityScore", &Self::credibility_score)};
    }
};

struct LegacyEvidenceInput {
    PELMIRAN_RECORD(LegacyEvidenceInput)
    std::string id;
    std::string document_id;
    std::string exhibit_number;
    std::string description;
    std::string admissibility_status;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id), field("documentId", &Self::document_id),
                          field("exhibitNumber", &Self::exhibit_number),
                          field("description", &Self::description),
                          field("admissibilityStatus", &Self::admissibility_status)};
    }
};

struct LegacyBillingEntryInput {
    PELMIRAN_RECORD(LegacyBillingEntryInput)
    std::string id;
    std::string description;
    std::string entry_type;
    double quantity = 0;
    double rate = 0;
    double total_amount = 0;
    std::string entry_date;
    std::string status;
    std::optional<std::string> created_at;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("description", &Self::description),
                          field("entryType", &Self::entry_type),
                          field("quantity", &Self::quantity),
                          field("rate", &Self::rate),
                          field("totalAmount", &Self::total_amount),
                          field("entryDate", &Self::entry_date),
                          field("status", &Self::status),
                          field("createdAt", &Self::created_at)};
    }
};

struct LegacyInvoiceInput {
    PELMIRAN_RECORD(LegacyInvoiceInput)
    std::string id;
    std::string invoice_number;
    std::string issue_date;
    std::string due_date;
    double tax_rate = 0;
    double discount = 0;
    double total_billed = 0;
    std::string status;
    std::optional<std::string> created_at;
    static constexpr auto fields() {
        return std::tuple{field("id", &Self::id),
                          field("invoiceNumber", &Self::invoice_number),
                          field("issueDate", &Self::issue_date),
                          field("dueDate", &Self::due_date),
                          field("taxRate", &Self::tax_rate),
                          field("discount", &Self::discount),
                          field("totalBilled", &Self::total_billed),
                          field("status", &Self::status),
                          field("createdAt", &Self::created_at)};
    }
};

struct LegacyMatterBriefInput {
    PELMIRAN_RECORD(LegacyMatterBriefInput)
    std::string summary;
    std::string current_status;
    Json active_risks;
    Json open_questions;
    std::string research_summary;
    std::optional<std::string> updated_at;
    static constexpr auto fields() {
        return std::tuple{field("summary", &Self::summary),
                          field("currentStatus", &Self::current_status),
                          field("activeRisks", &Self::active_risks),
                          field("openQuestions", &Self::open_questions),
                          field("researchSummary", &Self::research_summary),
                          field("updatedAt", &Self::updated_at)};
    }
};

// ---- the kinds, in index order ----

// 0
struct MatterCreate {
    PELMIRAN_KIND(MatterCreate, "matterCreate", workspace_binding("id"), Matter)
    std::string id;
    std::string name;
    std::optional<std::string> client_id;
    std::optional<std::string> client_name;
    std::optional<std::string> court;
    std::optional<std::string> case_number;
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::optional<std::string> outcome;
    std::optional<std::string> opposing_counsel;
    std::optional<std::string> judge_notes;
    std::vector<DocumentInput> documents;
    static constexpr auto fields() {
        return std::tuple{
            F(id),          F(name),     F(client_id), F(client_name), F(court),
            F(case_number), F(category), F(status),    F(outcome),     F(opposing_counsel),
            F(judge_notes), D(documents)};
    }
};

// 1
struct LegacyMatterImport {
    PELMIRAN_KIND(LegacyMatterImport, "legacyMatterImport", workspace_binding("id"), LegacyImport)
    std::string id;
    std::string name;
    std::optional<std::string> client_id;
    std::optional<std::string> client_name;
    std::optional<std::string> court;
    std::optional<std::string> case_number;
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::optional<std::string> outcome;
    std::optional<std::string> opposing_counsel;
    std::optional<std::string> judge_notes;
    std::optional<std::string> created_at;
    std::vector<LegacyDocumentInput> documents;
    std::vector<LegacyChronologyInput> chronology;
    std::vector<LegacyCitationInput> citations;
    std::vector<LegacyDeadlineInput> deadlines;
    std::vector<LegacyResearchNoteInput> research_notes;
    std::vector<TaskInput> tasks;
    std::optional<std::string> draft_artefact_id;
    std::vector<LegacyDraftVersionInput> draft_history;
    std::vector<LegacyPartyInput> parties;
    std::vector<LegacyWitnessInput> witnesses;
    std::vector<LegacyEvidenceInput> evidence;
    std::vector<LegacyBillingEntryInput> billing_entries;
    std::vector<LegacyInvoiceInput> invoices;
    std::optional<LegacyMatterBriefInput> matter_brief;
    static constexpr auto fields() {
        return std::tuple{F(id),
                          F(name),
                          F(client_id),
                          F(client_name),
                          F(court),
                          F(case_number),
                          F(category),
                          F(status),
                          F(outcome),
                          F(opposing_counsel),
                          F(judge_notes),
                          F(created_at),
                          D(documents),
                          D(chronology),
                          D(citations),
                          D(deadlines),
                          D(research_notes),
                          D(tasks),
                          F(draft_artefact_id),
                          D(draft_history),
                          D(parties),
                          D(witnesses),
                          D(evidence),
                          D(billing_entries),
                          D(invoices),
                          F(matter_brief)};
    }
};

// 2
struct MatterUpdate {
    PELMIRAN_KIND(MatterUpdate, "matterUpdate", matter_self_binding(), Matter)
    std::string id;
    std::string name;
    std::optional<std::string> client_id;
    std::optional<std::string> client_name;
    std::optional<std::string> court;
    std::optional<std::string> case_number;
    std::optional<std::string> category;
    std::string status;
    std::string outcome;
    std::string opposing_counsel;
    std::string judge_notes;
    // The particulars below keep their stored value when absent, so a writer that does not
    // know them leaves them as they are. `archived` true archives the matter (keeping the first
    // archive time), false restores it.
    std::optional<std::string> fir_number;
    std::optional<std::string> police_station;
    std::optional<std::string> cnr_number;
    std::optional<bool> archived;
    static constexpr auto fields() {
        return std::tuple{
            F(id),          F(name),       F(client_id),      F(client_name), F(court),
            F(case_number), F(category),   F(status),         F(outcome),     F(opposing_counsel),
            F(judge_notes), F(fir_number), F(police_station), F(cnr_number),  F(archived)};
    }
};

// 3
struct MatterDelete {
    PELMIRAN_KIND(MatterDelete, "matterDelete", matter_self_binding(), Matter)
    std::string id;
    static constexpr auto fields() { return std::tuple{F(id)}; }
};

// 4
struct DocumentAttach {
    PELMIRAN_KIND(DocumentAttach, "documentAttach", matter_binding("id"), Document)
    std::string id;
    std::string matter_id;
    std::string path;
    std::string name;
    std::int64_t size_bytes = 0;
    std::string fingerprint;
    std::string mime_type;
    bool needs_ocr = false;
    std::optional<std::string> kind;
    static constexpr auto fields() {
        return std::tuple{F(id),          F(matter_id), F(path),      F(name), F(size_bytes),
                          F(fingerprint), F(mime_type), F(needs_ocr), F(kind)};
    }
};

// 5
struct DocumentRemove {
    PELMIRAN_KIND(DocumentRemove, "documentRemove", matter_binding("id"), Document)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 6
struct IssueCreate {
    PELMIRAN_KIND(IssueCreate, "issueCreate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> status;
    std::optional<std::string> parent_issue_id;
    static constexpr auto fields() {
        return std::tuple{F(id),          F(matter_id), F(title),
                          F(description), F(status),    F(parent_issue_id)};
    }
};

// 7
struct IssueUpdate {
    PELMIRAN_KIND(IssueUpdate, "issueUpdate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::string title;
    std::string description;
    std::string status;
    std::optional<std::string> parent_issue_id;
    static constexpr auto fields() {
        return std::tuple{F(id),          F(matter_id), F(title),
                          F(description), F(status),    F(parent_issue_id)};
    }
};

// 8
struct IssueDelete {
    PELMIRAN_KIND(IssueDelete, "issueDelete", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 9
struct MatterClaimCreate {
    PELMIRAN_KIND(MatterClaimCreate, "matterClaimCreate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::optional<std::string> issue_id;
    std::string text;
    std::string asserting_party;
    std::string classification;
    std::optional<std::string> status;
    static constexpr auto fields() {
        return std::tuple{F(id),    F(matter_id),       F(issue_id),
                          F(text),  F(asserting_party), F(classification),
                          F(status)};
    }
};

// 10
struct MatterClaimUpdate {
    PELMIRAN_KIND(MatterClaimUpdate, "matterClaimUpdate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::optional<std::string> issue_id;
    std::string text;
    std::string asserting_party;
    std::string classification;
    std::string status;
    static constexpr auto fields() {
        return std::tuple{F(id),    F(matter_id),       F(issue_id),
                          F(text),  F(asserting_party), F(classification),
                          F(status)};
    }
};

// 11
struct MatterClaimDelete {
    PELMIRAN_KIND(MatterClaimDelete, "matterClaimDelete", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 12
struct LegalPropositionCreate {
    PELMIRAN_KIND(LegalPropositionCreate, "legalPropositionCreate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::optional<std::string> issue_id;
    std::int64_t revision = 0;
    std::string text;
    std::string jurisdiction;
    std::optional<std::string> effective_date;
    std::optional<std::string> status;
    static constexpr auto fields() {
        return std::tuple{F(id),   F(matter_id),    F(issue_id),       F(revision),
                          F(text), F(jurisdiction), F(effective_date), F(status)};
    }
};

// 13
struct LegalPropositionUpdate {
    PELMIRAN_KIND(LegalPropositionUpdate, "legalPropositionUpdate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::optional<std::string> issue_id;
    std::int64_t revision = 0;
    std::string text;
    std::string jurisdiction;
    std::optional<std::string> effective_date;
    std::string status;
    static constexpr auto fields() {
        return std::tuple{F(id),   F(matter_id),    F(issue_id),       F(revision),
                          F(text), F(jurisdiction), F(effective_date), F(status)};
    }
};

// 14
struct LegalPropositionDelete {
    PELMIRAN_KIND(LegalPropositionDelete, "legalPropositionDelete", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 15
struct EvidenceCreate {
    PELMIRAN_KIND(EvidenceCreate, "evidenceCreate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::string source_snapshot_id;
    std::optional<std::string> exhibit_number;
    std::string description;
    std::optional<std::string> admissibility_status;
    static constexpr auto fields() {
        return std::tuple{
            F(id),          F(matter_id),           F(source_snapshot_id), F(exhibit_number),
            F(description), F(admissibility_status)};
    }
};

// 16
struct EvidenceUpdate {
    PELMIRAN_KIND(EvidenceUpdate, "evidenceUpdate", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::string source_snapshot_id;
    std::optional<std::string> exhibit_number;
    std::string description;
    std::string admissibility_status;
    static constexpr auto fields() {
        return std::tuple{
            F(id),          F(matter_id),           F(source_snapshot_id), F(exhibit_number),
            F(description), F(admissibility_status)};
    }
};

// 17
struct EvidenceDelete {
    PELMIRAN_KIND(EvidenceDelete, "evidenceDelete", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 18
struct ChronologyAdd {
    PELMIRAN_KIND(ChronologyAdd, "chronologyAdd", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::optional<std::string> document_id;
    std::string date;
    std::string event;
    std::string source_reference;
    static constexpr auto fields() {
        return std::tuple{F(id),   F(matter_id), F(document_id),
                          F(date), F(event),     F(source_reference)};
    }
};

// 19
struct ChronologyUpdate {
    PELMIRAN_KIND(ChronologyUpdate, "chronologyUpdate", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::optional<std::string> document_id;
    std::string date;
    std::string event;
    std::string source_reference;
    static constexpr auto fields() {
        return std::tuple{F(id),   F(matter_id), F(document_id),
                          F(date), F(event),     F(source_reference)};
    }
};

// 20
struct ChronologyRemove {
    PELMIRAN_KIND(ChronologyRemove, "chronologyRemove", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 21
struct ChronologyClear {
    PELMIRAN_KIND(ChronologyClear, "chronologyClear", matter_binding("matter_id"), Timeline)
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(matter_id)}; }
};

// 22
struct CitationAdd {
    PELMIRAN_KIND(CitationAdd, "citationAdd", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::optional<std::string> legal_proposition_id;
    std::optional<std::string> document_id;
    std::optional<std::string> source_snapshot_id;
    std::string section;
    std::string act;
    std::string status;
    std::string equivalent;
    std::string change_note;
    std::string source_reference;
    static constexpr auto fields() {
        return std::tuple{F(id),
                          F(matter_id),
                          F(legal_proposition_id),
                          F(document_id),
                          F(source_snapshot_id),
                          F(section),
                          F(act),
                          F(status),
                          F(equivalent),
                          F(change_note),
                          F(source_reference)};
    }
};

// 23
struct CitationRemove {
    PELMIRAN_KIND(CitationRemove, "citationRemove", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 24
struct DeadlineAdd {
    PELMIRAN_KIND(DeadlineAdd, "deadlineAdd", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::string label;
    std::string date;
    std::string deadline_type;
    bool notified = false;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(label), F(date), F(deadline_type), F(notified)};
    }
};

// 25
struct DeadlineUpdate {
    PELMIRAN_KIND(DeadlineUpdate, "deadlineUpdate", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::string label;
    std::string date;
    std::string deadline_type;
    bool notified = false;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(label), F(date), F(deadline_type), F(notified)};
    }
};

// 26
struct DeadlineRemove {
    PELMIRAN_KIND(DeadlineRemove, "deadlineRemove", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 27
struct ResearchNoteAdd {
    PELMIRAN_KIND(ResearchNoteAdd, "researchNoteAdd", matter_binding("id"), Workflow)
    std::string id;
    std::string matter_id;
    std::string content;
    Json citations;
    std::string source;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(content), F(citations), F(source)};
    }
};

// 28
struct ResearchNoteRemove {
    PELMIRAN_KIND(ResearchNoteRemove, "researchNoteRemove", matter_binding("id"), Workflow)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 29
struct WorkflowReplace {
    PELMIRAN_KIND(WorkflowReplace, "workflowReplace", matter_binding("matter_id"), Workflow)
    std::string matter_id;
    std::vector<TaskInput> tasks;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(tasks)}; }
};

// 30
struct TaskAdd {
    PELMIRAN_KIND(TaskAdd, "taskAdd", task_binding(), Workflow)
    std::string matter_id;
    TaskInput task;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(task)}; }
};

// 31
struct TaskSetStatus {
    PELMIRAN_KIND(TaskSetStatus, "taskSetStatus", matter_binding("id"), Workflow)
    std::string id;
    std::string matter_id;
    std::string status;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id), F(status)}; }
};

// 32
struct TaskSetActive {
    PELMIRAN_KIND(TaskSetActive, "taskSetActive", matter_binding("matter_id"), Workflow)
    std::string matter_id;
    std::optional<std::string> task_id;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(task_id)}; }
};

// 33
struct ClientCreate {
    PELMIRAN_KIND(ClientCreate, "clientCreate", workspace_binding("id"), ClientsBilling)
    std::string id;
    std::string name;
    std::string email;
    std::string phone;
    std::string company;
    std::string address;
    static constexpr auto fields() {
        return std::tuple{F(id), F(name), F(email), F(phone), F(company), F(address)};
    }
};

// 34
struct ClientUpdate {
    PELMIRAN_KIND(ClientUpdate, "clientUpdate", workspace_binding("id"), ClientsBilling)
    std::string id;
    std::string name;
    std::string email;
    std::string phone;
    std::string company;
    std::string address;
    static constexpr auto fields() {
        return std::tuple{F(id), F(name), F(email), F(phone), F(company), F(address)};
    }
};

// 35
struct ClientDelete {
    PELMIRAN_KIND(ClientDelete, "clientDelete", workspace_binding("id"), ClientsBilling)
    std::string id;
    static constexpr auto fields() { return std::tuple{F(id)}; }
};

// 36
struct ClientLinkMatter {
    PELMIRAN_KIND(ClientLinkMatter, "clientLinkMatter", matter_binding("matter_id"), ClientsBilling)
    std::string matter_id;
    std::optional<std::string> client_id;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(client_id)}; }
};

// 37
struct BillingEntryCreate {
    PELMIRAN_KIND(BillingEntryCreate, "billingEntryCreate", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    std::string description;
    std::string entry_type;
    double quantity = 0;
    double rate = 0;
    double total_amount = 0;
    std::string entry_date;
    std::string status;
    static constexpr auto fields() {
        return std::tuple{F(id),   F(matter_id),    F(description), F(entry_type), F(quantity),
                          F(rate), F(total_amount), F(entry_date),  F(status)};
    }
};

// 38
struct BillingEntryRemove {
    PELMIRAN_KIND(BillingEntryRemove, "billingEntryRemove", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 39
struct BillingEntrySetStatus {
    PELMIRAN_KIND(BillingEntrySetStatus, "billingEntrySetStatus", matter_binding("id"),
                  ClientsBilling)
    std::string id;
    std::string matter_id;
    std::string status;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id), F(status)}; }
};

// 40
struct InvoiceCreate {
    PELMIRAN_KIND(InvoiceCreate, "invoiceCreate", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    std::string invoice_number;
    std::string issue_date;
    std::string due_date;
    double tax_rate = 0;
    double discount = 0;
    double total_billed = 0;
    std::string status;
    static constexpr auto fields() {
        return std::tuple{F(id),       F(matter_id), F(invoice_number), F(issue_date), F(due_date),
                          F(tax_rate), F(discount),  F(total_billed),   F(status)};
    }
};

// 41
struct InvoiceRemove {
    PELMIRAN_KIND(InvoiceRemove, "invoiceRemove", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id)}; }
};

// 42
struct InvoiceSetStatus {
    PELMIRAN_KIND(InvoiceSetStatus, "invoiceSetStatus", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    std::string status;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id), F(status)}; }
};

// 43
struct SettingSet {
    PELMIRAN_KIND(SettingSet, "settingSet", workspace_binding("key"), SettingsGraph)
    std::string key;
    std::string value;
    static constexpr auto fields() { return std::tuple{F(key), F(value)}; }
};

// 44
struct ManualGraphAddNode {
    PELMIRAN_KIND(ManualGraphAddNode, "manualGraphAddNode", matter_binding("id"), SettingsGraph)
    std::string id;
    std::string matter_id;
    std::string node_type;
    std::string label;
    std::string summary;
    std::string details;
    double x = 0;
    double y = 0;
    static constexpr auto fields() {
        return std::tuple{F(id),      F(matter_id), F(node_type), F(label),
                          F(summary), F(details),   F(x),         F(y)};
    }
};

// 45
struct ManualGraphAddEdge {
    PELMIRAN_KIND(ManualGraphAddEdge, "manualGraphAddEdge", matter_binding("id"), SettingsGraph)
    std::string id;
    std::string matter_id;
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship_type;
    std::string label;
    static constexpr auto fields() {
        return std::tuple{
            F(id),   F(matter_id), F(source_node_id), F(target_node_id), F(relationship_type),
            F(label)};
    }
};

// 46
struct ArtefactEnsureDefaultLegalDraft {
    PELMIRAN_KIND(ArtefactEnsureDefaultLegalDraft, "artefactEnsureDefaultLegalDraft",
                  matter_binding("matter_id"), Artefact)
    std::string matter_id;
    std::string title;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(title)}; }
};

// 47
struct ArtefactEnsureMatterIntelligence {
    PELMIRAN_KIND(ArtefactEnsureMatterIntelligence, "artefactEnsureMatterIntelligence",
                  matter_binding("matter_id"), Artefact)
    std::string matter_id;
    std::string title;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(title)}; }
};

// 48
struct MatterIntelligenceBundlePersist {
    PELMIRAN_KIND(MatterIntelligenceBundlePersist, "matterIntelligenceBundlePersist",
                  matter_binding("bundle_digest"), Artefact)
    std::string matter_id;
    std::string bundle_digest;
    std::string title;
    std::string content;
    Json metadata;
    std::optional<std::string> created_by;
    static constexpr auto fields() {
        return std::tuple{F(matter_id), F(bundle_digest), F(title),
                          F(content),   F(metadata),      F(created_by)};
    }
};

// 49
struct ControlledDraftingProposalPersist {
    PELMIRAN_KIND(ControlledDraftingProposalPersist, "controlledDraftingProposalPersist",
                  matter_binding("desktop_request_id"), Artefact)
    std::string matter_id;
    std::string desktop_request_id;
    Json task;
    Json result;
    ByteList result_bytes;
    static constexpr auto fields() {
        return std::tuple{F(matter_id), F(desktop_request_id), F(task), F(result), F(result_bytes)};
    }
};

// 50
struct ControlledDraftingExportAuthorize {
    PELMIRAN_KIND(ControlledDraftingExportAuthorize, "controlledDraftingExportAuthorize",
                  matter_binding("artefact_id"), Artefact)
    std::string matter_id;
    std::string artefact_id;
    std::string artefact_version_id;
    std::string content_hash;
    std::uint32_t blocking_local_checks = 0;
    std::string format;
    ByteList output_bytes;
    static constexpr auto fields() {
        return std::tuple{F(matter_id),    F(artefact_id),           F(artefact_version_id),
                          F(content_hash), F(blocking_local_checks), F(format),
                          F(output_bytes)};
    }
};

// 51
struct ControlledDraftingApprove {
    PELMIRAN_KIND(ControlledDraftingApprove, "controlledDraftingApprove", approval_binding(),
                  Artefact)
    std::string matter_id;
    Json approval_receipt;
    static constexpr auto fields() { return std::tuple{F(matter_id), F(approval_receipt)}; }
};

// 52
struct ArtefactVersionSave {
    PELMIRAN_KIND(ArtefactVersionSave, "artefactVersionSave", matter_binding("artefact_id"),
                  Artefact)
    std::string matter_id;
    std::string artefact_id;
    std::string title;
    std::string content;
    std::string content_format;
    Json metadata;
    std::optional<std::string> created_by;
    static constexpr auto fields() {
        return std::tuple{F(matter_id),      F(artefact_id), F(title),     F(content),
                          F(content_format), F(metadata),    F(created_by)};
    }
};

// 53
struct ReviewSubmit {
    PELMIRAN_KIND(ReviewSubmit, "reviewSubmit", matter_binding("id"), Artefact)
    std::string id;
    std::string matter_id;
    std::string artefact_version_id;
    std::optional<std::string> reviewer_id;
    std::optional<std::string> reviewer_email;
    Json findings;
    std::string note;
    static constexpr auto fields() {
        return std::tuple{F(id),          F(matter_id),      F(artefact_version_id),
                          F(reviewer_id), F(reviewer_email), F(findings),
                          F(note)};
    }
};

// 54
struct ReviewDecide {
    PELMIRAN_KIND(ReviewDecide, "reviewDecide", matter_binding("id"), Artefact)
    std::string id;
    std::string matter_id;
    std::string review_id;
    std::string artefact_version_id;
    std::string status;
    std::string decided_by;
    std::string note;
    static constexpr auto fields() {
        return std::tuple{F(id),     F(matter_id),  F(review_id), F(artefact_version_id),
                          F(status), F(decided_by), F(note)};
    }
};

// 55
struct MatterBriefSave {
    PELMIRAN_KIND(MatterBriefSave, "matterBriefSave", matter_binding("matter_id"), Brief)
    std::string matter_id;
    std::string summary;
    std::string current_status;
    Json active_risks;
    Json open_questions;
    std::string research_summary;
    static constexpr auto fields() {
        return std::tuple{F(matter_id),    F(summary),        F(current_status),
                          F(active_risks), F(open_questions), F(research_summary)};
    }
};

// 56: the lawyer's own check of a citation against the official text, or its withdrawal. The
// time of the check is the host's, never the page's.
struct CitationSetVerification {
    PELMIRAN_KIND(CitationSetVerification, "citationSetVerification", matter_binding("id"),
                  Timeline)
    std::string id;
    std::string matter_id;
    bool verified = false;
    std::string verified_by;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(verified), F(verified_by)};
    }
};

// 57: a party of the matter (petitioner, respondent, accused, complainant or another), as the
// lawyer takes it in, from an accepted analysis for instance. The role is "Other" when absent.
struct PartyAdd {
    PELMIRAN_KIND(PartyAdd, "partyAdd", matter_binding("id"), Canonical)
    std::string id;
    std::string matter_id;
    std::string name;
    std::optional<std::string> role;
    std::optional<std::string> contact_info;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(name), F(role), F(contact_info)};
    }
};

// 58: a citation's suggested equivalent brought in line with the correspondence tables (a
// citation stored before they were corrected); the note is the table row's.
struct CitationSetEquivalent {
    PELMIRAN_KIND(CitationSetEquivalent, "citationSetEquivalent", matter_binding("id"), Timeline)
    std::string id;
    std::string matter_id;
    std::string equivalent;
    std::string change_note;
    static constexpr auto fields() {
        return std::tuple{F(id), F(matter_id), F(equivalent), F(change_note)};
    }
};

// 59: a billing entry's date corrected (one stored before every date had to be a calendar day).
struct BillingEntrySetDate {
    PELMIRAN_KIND(BillingEntrySetDate, "billingEntrySetDate", matter_binding("id"), ClientsBilling)
    std::string id;
    std::string matter_id;
    std::string entry_date;
    static constexpr auto fields() { return std::tuple{F(id), F(matter_id), F(entry_date)}; }
};

#undef F
#undef D
#undef PELMIRAN_KIND
#undef PELMIRAN_RECORD

// The kinds in index order: the position of each alternative is the kind's index.
using RepositoryCommand = std::variant<
    MatterCreate, LegacyMatterImport, MatterUpdate, MatterDelete, DocumentAttach, DocumentRemove,
    IssueCreate, IssueUpdate, IssueDelete, MatterClaimCreate, MatterClaimUpdate, MatterClaimDelete,
    LegalPropositionCreate, LegalPropositionUpdate, LegalPropositionDelete, EvidenceCreate,
    EvidenceUpdate, EvidenceDelete, ChronologyAdd, ChronologyUpdate, ChronologyRemove,
    ChronologyClear, CitationAdd, CitationRemove, DeadlineAdd, DeadlineUpdate, DeadlineRemove,
    ResearchNoteAdd, ResearchNoteRemove, WorkflowReplace, TaskAdd, TaskSetStatus, TaskSetActive,
    ClientCreate, ClientUpdate, ClientDelete, ClientLinkMatter, BillingEntryCreate,
    BillingEntryRemove, BillingEntrySetStatus, InvoiceCreate, InvoiceRemove, InvoiceSetStatus,
    SettingSet, ManualGraphAddNode, ManualGraphAddEdge, ArtefactEnsureDefaultLegalDraft,
    ArtefactEnsureMatterIntelligence, MatterIntelligenceBundlePersist,
    ControlledDraftingProposalPersist, ControlledDraftingExportAuthorize, ControlledDraftingApprove,
    ArtefactVersionSave, ReviewSubmit, ReviewDecide, MatterBriefSave, CitationSetVerification,
    PartyAdd, CitationSetEquivalent, BillingEntrySetDate>;

inline constexpr std::size_t kRepositoryCommandKinds = std::variant_size_v<RepositoryCommand>;
static_assert(kRepositoryCommandKinds == 60);

// The kind names in index order.
std::span<const std::string_view> repository_command_kind_names();
std::string_view repository_command_kind_name(const RepositoryCommand& command);
inline std::size_t repository_command_kind_index(const RepositoryCommand& command) {
    return command.index();
}

// Reads the `payload` value: an object whose "type" names the kind (anywhere among its
// members), or the positional array form whose first element is the kind name. The value's
// strings, byte lists and JSON values are moved into the command.
Status read_value(wire::WireValue& value, RepositoryCommand& out);

// The payload's compact hash text: "type" first, then every member in declaration order.
void write_repository_command_json(const RepositoryCommand& command, std::string& out);
inline void write_value(std::string& out, const RepositoryCommand& command) {
    write_repository_command_json(command, out);
}

// The payload's value form: an object with "type" and every member under its wire name.
Json repository_command_to_value(const RepositoryCommand& command);
inline Json to_value(const RepositoryCommand& command) {
    return repository_command_to_value(command);
}

// canonical_json_bytes(repository_command_to_value(command)), written without first building
// byte lists as JSON arrays: a proposal's ten million result bytes stay a byte vector.
Result<std::string> repository_command_canonical_bytes(const RepositoryCommand& command);
// content_digest(repository_command_canonical_bytes(command)), hashed as it is written.
Result<std::string> repository_command_payload_digest(const RepositoryCommand& command);

// What the envelope's scope and entity must name for this payload. scope_id is set for
// matter-scoped kinds; entity_id is absent only when the payload does not hold it (an
// approval receipt without a text candidateVersionId).
struct PayloadBinding {
    ScopeKind scope = ScopeKind::Matter;
    std::optional<std::string> scope_id;
    std::optional<std::string> entity_id;
};
PayloadBinding payload_binding(const RepositoryCommand& command);

}  // namespace pelmiran::repositories
