// The legacy matter import: the payload is checked whole (identifiers, texts, vocabularies,
// numbers and the references between its lists), then the matter, its documents and every list
// are written in a fixed order inside the command's transaction. Values are stored as they
// came: no text is trimmed and no total recomputed; a date must already be a calendar date
// (the page reads the old file's date texts before it sends them).
#include "repositories/legacy_import.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "repositories/artefact_text.h"
#include "repositories/handlers.h"
#include "repositories/helpers.h"
#include "repositories/matters.h"
#include "repositories/workflow.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kMaxDocuments = 500;
constexpr std::size_t kMaxListItems = 2000;
constexpr std::size_t kMaxTimeBytes = 100;
constexpr std::size_t kMaxLongTextBytes = 100000;
constexpr std::size_t kMaxShortTextBytes = 10000;
constexpr std::size_t kMaxInvoiceNumberBytes = 1000;
constexpr std::size_t kMaxJsonTextBytes = 100000;
constexpr std::size_t kMaxDraftContentBytes = 1500000;
constexpr std::size_t kMaxDraftHashBytes = 1000;

using IdSet = std::unordered_set<std::string_view>;

std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

RepositoryResult<void> optional_bounded(const std::optional<std::string>& value,
                                        std::string_view label, std::size_t max_bytes) {
    if (!value) return {};
    return validate_bounded_text(*value, label, max_bytes);
}

bool finite_nonnegative(double value) {
    return std::isfinite(value) && value >= 0;
}

RepositoryResult<void> nonnegative_numbers(std::initializer_list<double> values) {
    for (double v : values)
        if (!finite_nonnegative(v))
            return validation_error("numeric values must be finite and nonnegative");
    return {};
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (a == value) return true;
    return false;
}

// The identifiers of one list: each passes the identifier rule as "<label>.id" and differs from
// every earlier one. The set is kept where other lists refer to this one.
template <class Item>
RepositoryResult<IdSet> list_identifiers(const std::vector<Item>& items, std::string_view label) {
    const std::string id_label = join(label, ".id");
    IdSet ids;
    ids.reserve(items.size());
    for (const auto& item : items) {
        PELMIRAN_TRY(validate_identifier(item.id, id_label));
        if (!ids.insert(item.id).second)
            return validation_error(join(label, " ids must be unique"));
    }
    return ids;
}

RepositoryResult<void> check_party(const LegacyPartyInput& p) {
    PELMIRAN_TRY(validate_required_text(p.name, "party.name"));
    if (!one_of(p.role, {"Petitioner", "Respondent", "Accused", "Complainant", "Other"}))
        return validation_error("party.role is invalid");
    return validate_text_length(p.contact_info, "party.contactInfo", kMaxLongTextBytes);
}

RepositoryResult<void> check_witness(const LegacyWitnessInput& w, const IdSet& parties) {
    PELMIRAN_TRY(validate_required_text(w.name, "witness.name"));
    PELMIRAN_TRY(
        validate_text_length(w.testimony_summary, "witness.testimonySummary", kMaxLongTextBytes));
    if (w.associated_party_id && !parties.contains(*w.associated_party_id))
        return validation_error("witness associatedPartyId is not in imported parties");
    if (w.credibility_score && (*w.credibility_score < 1 || *w.credibility_score > 5))
        return validation_error("witness credibilityScore is invalid");
    return {};
}

RepositoryResult<void> check_evidence(const LegacyEvidenceInput& e) {
    PELMIRAN_TRY(validate_required_text(e.description, "evidence.description"));
    PELMIRAN_TRY(
        validate_text_length(e.exhibit_number, "evidence.exhibitNumber", kMaxShortTextBytes));
    if (!one_of(e.admissibility_status, {"unmarked", "marked", "proved", "objected"}))
        return validation_error("evidence admissibilityStatus is invalid");
    return {};
}

RepositoryResult<void> check_billing_entry(const LegacyBillingEntryInput& b) {
    PELMIRAN_TRY(validate_required_text(b.description, "billingEntry.description"));
    PELMIRAN_TRY(validate_calendar_date(b.entry_date, "billingEntry.entryDate"));
    PELMIRAN_TRY(optional_bounded(b.created_at, "billingEntry.createdAt", kMaxTimeBytes));
    PELMIRAN_TRY(nonnegative_numbers({b.quantity, b.rate, b.total_amount}));
    if (!one_of(b.entry_type, {"Time", "Expense", "FlatFee"}) ||
        !one_of(b.status, {"Unbilled", "Billed", "Paid"}))
        return validation_error("billing entry type or status is invalid");
    return {};
}

RepositoryResult<void> check_invoice(const LegacyInvoiceInput& i, IdSet& numbers) {
    PELMIRAN_TRY(
        validate_bounded_text(i.invoice_number, "invoice.invoiceNumber", kMaxInvoiceNumberBytes));
    PELMIRAN_TRY(validate_calendar_date(i.issue_date, "invoice.issueDate"));
    PELMIRAN_TRY(validate_calendar_date(i.due_date, "invoice.dueDate"));
    PELMIRAN_TRY(optional_bounded(i.created_at, "invoice.createdAt", kMaxTimeBytes));
    PELMIRAN_TRY(nonnegative_numbers({i.tax_rate, i.discount, i.total_billed}));
    if (!numbers.insert(i.invoice_number).second)
        return validation_error("invoice numbers must be unique");
    return validate_allowed_value(i.status, {"Draft", "Sent", "Paid", "Overdue"}, "invoice.status");
}

// The brief's two JSON texts, in the order they are checked.
struct BriefTexts {
    std::string active_risks;
    std::string open_questions;
};

RepositoryResult<BriefTexts> check_brief(const LegacyMatterBriefInput& b) {
    PELMIRAN_TRY(validate_text_length(b.summary, "matterBrief.summary", kMaxLongTextBytes));
    PELMIRAN_TRY(
        validate_text_length(b.current_status, "matterBrief.currentStatus", kMaxLongTextBytes));
    PELMIRAN_TRY(
        validate_text_length(b.research_summary, "matterBrief.researchSummary", kMaxLongTextBytes));
    if (!b.active_risks.is_array() || !b.open_questions.is_array())
        return validation_error("matter brief risks and questions must be arrays");
    BriefTexts texts;
    PELMIRAN_TRY_ASSIGN(
        texts.active_risks,
        bounded_json_text(b.active_risks, "matterBrief.activeRisks", kMaxJsonTextBytes));
    PELMIRAN_TRY_ASSIGN(
        texts.open_questions,
        bounded_json_text(b.open_questions, "matterBrief.openQuestions", kMaxJsonTextBytes));
    PELMIRAN_TRY(optional_bounded(b.updated_at, "matterBrief.updatedAt", kMaxTimeBytes));
    return texts;
}

// The supplied document identifiers that must be unique among the imported documents, and the
// sets the other lists refer to.
struct DocumentSets {
    IdSet ids;
    IdSet paths;
    IdSet version_ids;
    IdSet source_ids;
    IdSet snapshot_ids;
};

RepositoryResult<void> unique_if_supplied(const std::optional<std::string>& value, IdSet& seen,
                                          std::string_view label) {
    if (value && !seen.insert(*value).second)
        return validation_error(join(label, " must be unique"));
    return {};
}

RepositoryResult<void> check_documents(const std::vector<LegacyDocumentInput>& documents,
                                       DocumentSets& sets) {
    for (auto* set :
         {&sets.ids, &sets.paths, &sets.version_ids, &sets.source_ids, &sets.snapshot_ids})
        set->reserve(documents.size());
    for (const auto& d : documents) {
        PELMIRAN_TRY(validate_document_input(legacy_document_to_input(d)));
        if (!sets.ids.insert(d.id).second || !sets.paths.insert(d.path).second)
            return validation_error("document ids and paths must be unique");
        PELMIRAN_TRY(unique_if_supplied(d.version_id, sets.version_ids, "document version ids"));
        PELMIRAN_TRY(unique_if_supplied(d.source_id, sets.source_ids, "source ids"));
        PELMIRAN_TRY(
            unique_if_supplied(d.source_snapshot_id, sets.snapshot_ids, "source snapshot ids"));
        PELMIRAN_TRY(validate_import_extras(legacy_document_extras(d)));
    }
    return {};
}

RepositoryResult<void> imported_document(const std::optional<std::string>& document_id,
                                         const IdSet& documents) {
    if (document_id && !documents.contains(*document_id))
        return validation_error("documentId is not in imported documents");
    return {};
}

RepositoryResult<void> check_chronology(const LegacyChronologyInput& c, const IdSet& documents) {
    PELMIRAN_TRY(validate_calendar_date(c.date, "chronology.date"));
    PELMIRAN_TRY(validate_required_text(c.event, "chronology.event"));
    PELMIRAN_TRY(validate_required_text(c.source_reference, "chronology.sourceReference"));
    return imported_document(c.document_id, documents);
}

RepositoryResult<void> check_citation(const LegacyCitationInput& c, const DocumentSets& docs) {
    PELMIRAN_TRY(validate_text_length(c.section, "citation.section", kMaxShortTextBytes));
    PELMIRAN_TRY(validate_text_length(c.act, "citation.act", kMaxShortTextBytes));
    PELMIRAN_TRY(validate_text_length(c.equivalent, "citation.equivalent", kMaxShortTextBytes));
    PELMIRAN_TRY(validate_text_length(c.change_note, "citation.changeNote", kMaxShortTextBytes));
    PELMIRAN_TRY(
        validate_text_length(c.source_reference, "citation.sourceReference", kMaxShortTextBytes));
    PELMIRAN_TRY(validate_required_text(c.section, "citation.section"));
    PELMIRAN_TRY(validate_required_text(c.act, "citation.act"));
    PELMIRAN_TRY(validate_allowed_value(c.status,
                                        {"active", "transitional", "repealed", "unverified",
                                         "mapping-suggested", "verified", "rejected"},
                                        "citation.status"));
    PELMIRAN_TRY(imported_document(c.document_id, docs.ids));
    // Only snapshots this payload brings count: one already stored belongs to another matter's
    // document or to nothing the import knows.
    if (c.source_snapshot_id && !docs.snapshot_ids.contains(*c.source_snapshot_id))
        return validation_error("citation sourceSnapshotId is not in imported documents");
    return {};
}

RepositoryResult<void> check_deadline(const LegacyDeadlineInput& d) {
    PELMIRAN_TRY(validate_required_text(d.label, "deadline.label"));
    PELMIRAN_TRY(validate_calendar_date(d.date, "deadline.date"));
    if (!one_of(d.deadline_type, {"hearing", "limitation", "filing", "other"}))
        return validation_error("deadline.type is invalid");
    return {};
}

RepositoryResult<std::string> research_citations_text(const LegacyResearchNoteInput& n) {
    if (!n.citations.is_array()) return validation_error("researchNote.citations must be an array");
    return bounded_json_text(n.citations, "researchNote.citations", kMaxJsonTextBytes);
}

RepositoryResult<void> check_research_note(const LegacyResearchNoteInput& n) {
    PELMIRAN_TRY(validate_required_text(n.content, "researchNote.content"));
    PELMIRAN_TRY(validate_required_text(n.source, "researchNote.source"));
    PELMIRAN_TRY(research_citations_text(n));
    return optional_bounded(n.created_at, "researchNote.createdAt", kMaxTimeBytes);
}

// The metadata as supplied, as compact text within its limit.
RepositoryResult<std::string> draft_metadata_text(const LegacyDraftVersionInput& v) {
    if (!v.metadata.is_object()) return validation_error("draft.metadata must be an object");
    return bounded_json_text(v.metadata, "draft.metadata", kMaxJsonTextBytes);
}

RepositoryResult<void> check_draft_version(const LegacyDraftVersionInput& v) {
    PELMIRAN_TRY(validate_required_text(v.title, "draft.title"));
    PELMIRAN_TRY(validate_text_length(v.content, "draft.content", kMaxDraftContentBytes));
    if (v.content_format && *v.content_format != "text" && *v.content_format != "html")
        return validation_error("draft.contentFormat is invalid");
    PELMIRAN_TRY(draft_metadata_text(v));
    PELMIRAN_TRY(optional_bounded(v.content_hash, "draft.contentHash", kMaxDraftHashBytes));
    if (v.created_by) PELMIRAN_TRY(validate_identifier(*v.created_by, "draft.createdBy"));
    return optional_bounded(v.saved_at, "draft.savedAt", kMaxTimeBytes);
}

template <class Item, class Check>
RepositoryResult<void> each(const std::vector<Item>& items, Check&& check) {
    for (const auto& item : items) PELMIRAN_TRY(check(item));
    return {};
}

RepositoryResult<void> count_limit(std::size_t size, std::size_t limit, std::string_view label) {
    if (size > limit) return validation_error(join(label, " has too many items"));
    return {};
}

// ---- writes ----

RepositoryResult<void> insert_lists(
    Database& db, const LegacyMatterImport& p,
    const std::unordered_map<std::string_view, std::string>& snapshot_of_document) {
    const std::string& m = p.id;
    for (const auto& x : p.parties)
        PELMIRAN_TRY(run_write(
            db, "INSERT INTO parties(id,matter_id,name,role,contact_info) VALUES (?1,?2,?3,?4,?5)",
            x.id, m, x.name, x.role, x.contact_info));
    for (const auto& x : p.witnesses)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO witnesses(id,matter_id,name,associated_party_id,"
                               "testimony_summary,credibility_score) VALUES (?1,?2,?3,?4,?5,?6)",
                               x.id, m, x.name, x.associated_party_id, x.testimony_summary,
                               x.credibility_score));
    for (const auto& x : p.evidence) {
        // Every evidence item names an imported document (checked), so its snapshot is known.
        const auto snapshot = snapshot_of_document.find(x.document_id);
        if (snapshot == snapshot_of_document.end()) return persistence_error();
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO evidence(id,matter_id,document_id,source_snapshot_id,"
                               "exhibit_number,description,admissibility_status) VALUES "
                               "(?1,?2,?3,?4,?5,?6,?7)",
                               x.id, m, x.document_id, snapshot->second, x.exhibit_number,
                               x.description, x.admissibility_status));
    }
    for (const auto& x : p.chronology)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO chronology(id,matter_id,document_id,event_date,"
                               "event_description,source_reference) VALUES (?1,?2,?3,?4,?5,?6)",
                               x.id, m, x.document_id, x.date, x.event, x.source_reference));
    for (const auto& x : p.citations)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO citations(id,matter_id,document_id,source_snapshot_id,"
                               "section,act,status,equivalent,change_note,source_reference) "
                               "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                               x.id, m, x.document_id, x.source_snapshot_id, x.section, x.act,
                               x.status, x.equivalent, x.change_note, x.source_reference));
    for (const auto& x : p.deadlines)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO deadlines(id,matter_id,label,deadline_date,type,"
                               "notified) VALUES (?1,?2,?3,?4,?5,?6)",
                               x.id, m, x.label, x.date, x.deadline_type, x.notified));
    for (const auto& x : p.research_notes) {
        PELMIRAN_TRY_ASSIGN(auto citations, research_citations_text(x));
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO research_notes(id,matter_id,content,citations_json,"
                               "source,created_at) VALUES (?1,?2,?3,?4,?5,"
                               "COALESCE(?6,datetime('now','utc')))",
                               x.id, m, x.content, citations, x.source, x.created_at));
    }
    for (const auto& x : p.tasks) PELMIRAN_TRY(insert_task_row(db, m, x));
    for (const auto& x : p.billing_entries)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO billing_entries(id,matter_id,description,entry_type,"
                               "quantity,rate,total_amount,entry_date,status,created_at) VALUES "
                               "(?1,?2,?3,?4,?5,?6,?7,?8,?9,COALESCE(?10,datetime('now','utc')))",
                               x.id, m, x.description, x.entry_type, x.quantity, x.rate,
                               x.total_amount, x.entry_date, x.status, x.created_at));
    for (const auto& x : p.invoices)
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO invoices(id,matter_id,invoice_number,issue_date,"
                               "due_date,tax_rate,discount,total_billed,status,created_at) VALUES "
                               "(?1,?2,?3,?4,?5,?6,?7,?8,?9,COALESCE(?10,datetime('now','utc')))",
                               x.id, m, x.invoice_number, x.issue_date, x.due_date, x.tax_rate,
                               x.discount, x.total_billed, x.status, x.created_at));
    return {};
}

RepositoryResult<void> insert_brief(Database& db, std::string_view matter_id,
                                    const LegacyMatterBriefInput& b) {
    PELMIRAN_TRY_ASSIGN(auto texts, check_brief(b));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO matter_briefs(matter_id,summary,current_status,"
                           "active_risks_json,open_questions_json,research_summary,updated_at) "
                           "VALUES (?1,?2,?3,?4,?5,?6,COALESCE(?7,datetime('now','utc')))",
                           matter_id, b.summary, b.current_status, texts.active_risks,
                           texts.open_questions, b.research_summary, b.updated_at));
    return {};
}

std::uint64_t count(std::size_t n) {
    return static_cast<std::uint64_t>(n);
}

HandlerResult apply(Database& db, const LegacyMatterImport& p) {
    PELMIRAN_TRY(check_legacy_matter_import(p));

    PELMIRAN_TRY(insert_matter_record(
        db, {p.id, p.name, p.client_id, p.client_name, p.court, p.case_number, p.category, p.status,
             p.outcome, p.opposing_counsel, p.judge_notes, p.created_at}));
    Json documents = Json::array();
    std::unordered_map<std::string_view, std::string> snapshot_of_document;
    snapshot_of_document.reserve(p.documents.size());
    for (const auto& d : p.documents) {
        PELMIRAN_TRY_ASSIGN(auto attached,
                            attach_document_record(db, p.id, legacy_document_to_input(d),
                                                   legacy_document_extras(d)));
        snapshot_of_document.emplace(d.id, attached["sourceSnapshotId"].get<std::string>());
        documents.push_back(std::move(attached));
    }
    PELMIRAN_TRY(insert_lists(db, p, snapshot_of_document));
    if (p.matter_brief) PELMIRAN_TRY(insert_brief(db, p.id, *p.matter_brief));
    PELMIRAN_TRY_ASSIGN(
        auto draft_history,
        import_legacy_draft_history(db, p.id, p.draft_artefact_id, p.draft_history, p.created_at));

    Json data = Json::object();
    data["billingEntryCount"] = count(p.billing_entries.size());
    data["chronologyCount"] = count(p.chronology.size());
    data["citationCount"] = count(p.citations.size());
    data["deadlineCount"] = count(p.deadlines.size());
    data["documents"] = std::move(documents);
    data["draftHistory"] = std::move(draft_history);
    data["evidenceCount"] = count(p.evidence.size());
    data["id"] = p.id;
    data["invoiceCount"] = count(p.invoices.size());
    data["matterBriefImported"] = p.matter_brief.has_value();
    data["partyCount"] = count(p.parties.size());
    data["researchNoteCount"] = count(p.research_notes.size());
    data["taskCount"] = count(p.tasks.size());
    data["witnessCount"] = count(p.witnesses.size());
    return CommandOutcome{"matter.imported", std::move(data)};
}

}  // namespace

DocumentInput legacy_document_to_input(const LegacyDocumentInput& d) {
    DocumentInput input;
    input.id = d.id;
    input.path = d.path;
    input.name = d.name;
    input.size_bytes = d.size_bytes;
    input.fingerprint = d.fingerprint;
    input.mime_type = d.mime_type;
    input.needs_ocr = d.needs_ocr;
    input.kind = d.kind;
    return input;
}

ImportExtras legacy_document_extras(const LegacyDocumentInput& d) {
    return {d.version_id, d.source_id, d.source_snapshot_id, d.content_hash, d.created_at};
}

RepositoryResult<void> check_legacy_matter_import(const LegacyMatterImport& p) {
    PELMIRAN_TRY(validate_identifier(p.id, "id"));
    PELMIRAN_TRY(validate_required_text(p.name, "name"));

    PELMIRAN_TRY(count_limit(p.documents.size(), kMaxDocuments, "documents"));
    const std::pair<std::size_t, std::string_view> lists[] = {
        {p.chronology.size(), "chronology"}, {p.citations.size(), "citations"},
        {p.deadlines.size(), "deadlines"},   {p.research_notes.size(), "researchNotes"},
        {p.tasks.size(), "tasks"},           {p.draft_history.size(), "draftHistory"},
        {p.parties.size(), "parties"},       {p.witnesses.size(), "witnesses"},
        {p.evidence.size(), "evidence"},     {p.billing_entries.size(), "billingEntries"},
        {p.invoices.size(), "invoices"},
    };
    for (const auto& [size, label] : lists) PELMIRAN_TRY(count_limit(size, kMaxListItems, label));

    PELMIRAN_TRY_ASSIGN(const IdSet parties, list_identifiers(p.parties, "parties"));
    PELMIRAN_TRY(each(p.parties, check_party));
    PELMIRAN_TRY(list_identifiers(p.witnesses, "witnesses"));
    PELMIRAN_TRY(each(p.witnesses, [&](const auto& w) { return check_witness(w, parties); }));
    PELMIRAN_TRY(list_identifiers(p.evidence, "evidence"));
    PELMIRAN_TRY(each(p.evidence, check_evidence));
    PELMIRAN_TRY(list_identifiers(p.billing_entries, "billingEntries"));
    PELMIRAN_TRY(each(p.billing_entries, check_billing_entry));
    PELMIRAN_TRY(list_identifiers(p.invoices, "invoices"));
    IdSet invoice_numbers;
    invoice_numbers.reserve(p.invoices.size());
    PELMIRAN_TRY(
        each(p.invoices, [&](const auto& i) { return check_invoice(i, invoice_numbers); }));
    if (p.matter_brief) PELMIRAN_TRY(check_brief(*p.matter_brief));

    DocumentSets documents;
    PELMIRAN_TRY(check_documents(p.documents, documents));
    for (const auto& e : p.evidence)
        if (!documents.ids.contains(e.document_id))
            return validation_error("evidence documentId is not in imported documents");

    PELMIRAN_TRY(list_identifiers(p.chronology, "chronology"));
    PELMIRAN_TRY(
        each(p.chronology, [&](const auto& c) { return check_chronology(c, documents.ids); }));
    PELMIRAN_TRY(list_identifiers(p.citations, "citations"));
    PELMIRAN_TRY(each(p.citations, [&](const auto& c) { return check_citation(c, documents); }));
    PELMIRAN_TRY(list_identifiers(p.deadlines, "deadlines"));
    PELMIRAN_TRY(each(p.deadlines, check_deadline));
    PELMIRAN_TRY(list_identifiers(p.research_notes, "researchNotes"));
    PELMIRAN_TRY(each(p.research_notes, check_research_note));
    PELMIRAN_TRY(list_identifiers(p.tasks, "tasks"));
    PELMIRAN_TRY(validate_workflow_tasks(p.tasks));
    if (p.draft_artefact_id)
        PELMIRAN_TRY(validate_identifier(*p.draft_artefact_id, "draftArtefactId"));
    PELMIRAN_TRY(list_identifiers(p.draft_history, "draftHistory"));
    return each(p.draft_history, check_draft_version);
}

RepositoryResult<Json> import_legacy_draft_history(
    Database& db, std::string_view matter_id, const std::optional<std::string>& draft_artefact_id,
    std::span<const LegacyDraftVersionInput> versions,
    const std::optional<std::string>& matter_created_at) {
    if (versions.empty()) return Json();
    const std::string artefact_id =
        draft_artefact_id ? *draft_artefact_id : join("legacy-draft-artefact:", matter_id);
    const auto& first = versions.front();
    const auto& last = versions.back();
    const std::optional<std::string> created_at =
        first.saved_at ? first.saved_at : matter_created_at;
    const std::optional<std::string> updated_at = last.saved_at ? last.saved_at : created_at;
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO artefacts(id,matter_id,kind,title,created_at,updated_at) "
                           "VALUES (?1,?2,'legal-draft',?3,COALESCE(?4,datetime('now','utc')),"
                           "COALESCE(?5,datetime('now','utc')))",
                           artefact_id, matter_id, last.title, created_at, updated_at));

    Json listed = Json::array();
    std::int64_t number = 0;
    for (const auto& v : versions) {
        ++number;
        const std::int64_t words = artefact_word_count(v.content);
        const std::string computed = artefact_content_hash(v.content);
        // Later bindings (a drafting task's base version, approval candidates) trust the stored
        // hash, so only the hash of the content itself is stored; a supplied text that is not
        // that hash is kept beside the version for the record.
        PELMIRAN_TRY_ASSIGN(std::string metadata, draft_metadata_text(v));
        if (v.content_hash && *v.content_hash != computed) {
            Json kept = v.metadata;
            kept["legacyContentHash"] = *v.content_hash;
            // The limit was judged on the metadata as supplied.
            PELMIRAN_TRY_ASSIGN(
                metadata,
                bounded_json_text(kept, "draft.metadata", std::numeric_limits<std::size_t>::max()));
        }
        PELMIRAN_TRY(run_write(db,
                               "INSERT INTO artefact_versions(id,artefact_id,version_number,title,"
                               "content,content_format,word_count,content_hash,metadata_json,"
                               "created_by,created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
                               "COALESCE(?11,datetime('now','utc')))",
                               v.id, artefact_id, number, v.title, v.content,
                               v.content_format.value_or("text"), words, computed, metadata,
                               v.created_by, v.saved_at));
        Json entry = Json::object();
        entry["contentHash"] = computed;
        entry["id"] = v.id;
        entry["versionNumber"] = number;
        entry["wordCount"] = words;
        listed.push_back(std::move(entry));
    }
    PELMIRAN_TRY(run_write(db, "UPDATE artefacts SET current_version_id=?2 WHERE id=?1",
                           artefact_id, last.id));

    Json history = Json::object();
    history["artefactId"] = artefact_id;
    history["currentVersionId"] = last.id;
    history["versions"] = std::move(listed);
    return history;
}

PELMIRAN_MODULE_HANDLES_ITS_KINDS(LegacyImport);

HandlerResult execute_legacy_import_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::LegacyImport>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
