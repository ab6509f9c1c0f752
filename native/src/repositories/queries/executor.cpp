#include "repositories/queries/executor.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "db/transaction.h"
#include "json/number_format.h"
#include "json/value_writer.h"
#include "repositories/audit.h"
#include "repositories/deadline_reminders.h"
#include "repositories/helpers.h"
#include "repositories/queries/artefact_records.h"
#include "repositories/queries/entity_records.h"
#include "repositories/queries/matter_records.h"
#include "repositories/queries/timeline_records.h"
#include "repositories/queries/workspace_records.h"

namespace pelmiran::repositories {
namespace queries {
namespace {

using enum RevisionRule;
using enum Shape;

// About the length of an artefact's versions as the answer writes them: their texts as stored,
// and room for the keys, numbers and escapes of each.
constexpr std::string_view kVersionBytes =
    "SELECT COALESCE(SUM(octet_length(content) + octet_length(title) + "
    "octet_length(metadata_json) + 512), 0) FROM artefact_versions WHERE artefact_id = ?1";

constexpr std::string_view kMatterJoin =
    "domain_revisions r ON r.scope_type = 'matter' AND r.scope_id = m.id";

const std::array<KindPlan, kRepositoryQueryKinds>& plans() {
    static const std::array<KindPlan, kRepositoryQueryKinds> table = {{
        {"workspaceIdentity", true, Workspace, Identity, nullptr, {}, {}, {}, {}, {}},
        // Latest change first. The rows are ordered here rather than by ORDER BY: SQLite sorts
        // the whole selected rows, which costs as much again as reading them.
        {"matterList",
         true,
         Workspace,
         Sorted,
         &matter_record,
         "FROM matters m JOIN domain_revisions r ON r.scope_type = 'matter' AND r.scope_id = "
         "m.id",
         {},
         {},
         {},
         {},
         {{{"updatedAt", true}, {"id", false}}}},
        {"matterGet",
         true,
         MatterRow,
         Single,
         &matter_detail_record,
         "FROM matters m LEFT JOIN domain_revisions r ON r.scope_type = 'matter' AND "
         "r.scope_id = m.id WHERE m.id = ?1",
         {},
         "matter",
         {},
         {}},
        {"documentList",
         true,
         Matter,
         List,
         &document_record,
         "FROM documents d LEFT JOIN document_versions v ON v.id = d.current_version_id "
         "WHERE d.matter_id = ?1 ORDER BY d.created_at, d.id",
         {},
         {},
         {},
         {}},
        {"sourceList",
         true,
         MatterOrWorkspace,
         List,
         &source_record,
         "FROM sources WHERE matter_id = ?1 ORDER BY created_at, id",
         "FROM sources WHERE matter_id IS NULL ORDER BY created_at, id",
         {},
         {},
         {}},
        {"sourceGet",
         true,
         SourceOfRow,
         Single,
         &source_record,
         "FROM sources WHERE id = ?1",
         {},
         "source",
         {},
         {}},
        {"sourceSnapshotList",
         true,
         SourceLookup,
         List,
         &source_snapshot_record,
         "FROM source_snapshots WHERE source_id = ?1 ORDER BY captured_at, id",
         {},
         "source",
         {},
         {}},
        {"issueList",
         true,
         Matter,
         List,
         &issue_record,
         "FROM issues WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        {"matterClaimList",
         true,
         Matter,
         List,
         &matter_claim_record,
         "FROM matter_claims WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        {"legalPropositionList",
         true,
         Matter,
         List,
         &legal_proposition_record,
         "FROM legal_propositions WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        {"evidenceList",
         true,
         Matter,
         List,
         &evidence_record,
         "FROM evidence WHERE matter_id = ?1 ORDER BY id",
         {},
         {},
         {},
         {}},
        {"chronologyList",
         true,
         Matter,
         List,
         &chronology_entry_record,
         "FROM chronology WHERE matter_id = ?1 ORDER BY event_date, id",
         {},
         {},
         {},
         {}},
        {"citationList",
         true,
         Matter,
         List,
         &citation_record,
         "FROM citations WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        {"deadlineList",
         true,
         Matter,
         List,
         &deadline_record,
         "FROM deadlines WHERE matter_id = ?1 ORDER BY deadline_date, id",
         {},
         {},
         {},
         {}},
        {"researchNoteList",
         true,
         Matter,
         List,
         &research_note_record,
         "FROM research_notes WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        // Tasks keep the order they were added in, whatever their identifiers.
        {"taskList",
         true,
         Matter,
         List,
         &task_record,
         "FROM tasks WHERE matter_id = ?1 ORDER BY rowid",
         {},
         {},
         {},
         {}},
        {"clientList",
         true,
         Workspace,
         List,
         &client_record,
         "FROM clients ORDER BY name, id",
         {},
         {},
         {},
         {}},
        // A revision that cannot be read fails these lists too: answering 0 would make the
        // page's next billing write fail as a conflict it cannot explain.
        {"billingEntryList",
         true,
         Matter,
         List,
         &billing_entry_record,
         "FROM billing_entries WHERE matter_id = ?1 ORDER BY entry_date DESC, id",
         {},
         {},
         {},
         {}},
        {"invoiceList",
         true,
         Matter,
         List,
         &invoice_record,
         "FROM invoices WHERE matter_id = ?1 ORDER BY issue_date DESC, id",
         {},
         {},
         {},
         {}},
        // Only the settings the page owns (the keys and record prefixes of page_settings.h,
        // which the page may write); the workspace identity and the rest stay inside.
        {"settingList",
         true,
         Workspace,
         List,
         &setting_record,
         "FROM app_settings WHERE key IN ('theme', 'lawyerName', 'barEnrollment', "
         "'defaultJurisdiction', 'advocateAddress', 'advocatePan', 'advocateGstin', "
         "'advocateBankDetails', 'gstCharge', 'gstRate', 'invoicePrefix', "
         "'deadlineReminders', 'aiFeatures', 'documentFont', 'documentOcrEngines', 'timeZone', "
         "'courtClosedDays') OR key GLOB 'clientTax:?*' OR key GLOB 'invoiceRecord:?*' ORDER BY "
         "key",
         {},
         {},
         {},
         {}},
        {"manualGraphList",
         true,
         Matter,
         Graph,
         &manual_graph_node_record,
         "FROM manual_graph_nodes WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {{{&manual_graph_edge_record,
            "FROM manual_graph_edges WHERE matter_id = ?1 ORDER BY created_at, id"}}},
         {}},
        {"artefactList",
         true,
         Matter,
         List,
         &artefact_record,
         "FROM artefacts WHERE matter_id = ?1 ORDER BY created_at, id",
         {},
         {},
         {},
         {}},
        // An artefact of another matter is not found; the reviews are those of all of its
        // versions.
        {"artefactGet",
         true,
         Matter,
         Artefact,
         &artefact_record,
         "FROM artefacts WHERE id = ?1 AND matter_id = ?2",
         {},
         "artefact",
         {{{&artefact_version_record,
            "FROM artefact_versions WHERE artefact_id = ?1 ORDER BY version_number"},
           {&review_record,
            "FROM reviews r JOIN artefact_versions v ON v.id = r.artefact_version_id WHERE "
            "v.artefact_id = ?1 ORDER BY r.submitted_at, r.id"}}},
         {}},
        // A version of another matter's artefact is not found, as an unknown one is.
        {"versionReview",
         true,
         Matter,
         Checked,
         &review_record,
         "FROM reviews r WHERE r.artefact_version_id = ?1 ORDER BY r.submitted_at, r.id",
         {},
         "artefactVersion",
         {},
         "SELECT EXISTS(SELECT 1 FROM artefact_versions v JOIN artefacts a ON a.id = "
         "v.artefact_id WHERE v.id = ?1 AND a.matter_id = ?2)"},
        {"matterBriefGet",
         true,
         Matter,
         Brief,
         &matter_brief_record,
         "FROM matter_briefs WHERE matter_id = ?1",
         {},
         {},
         {},
         {}},
        // One range scan of the date index across every matter. The rows are ordered here
        // rather than by ORDER BY: sorting in SQLite allocates per row, which costs about
        // twice the whole query when the workspace runs with memory security on.
        {"deadlineAgenda",
         true,
         Workspace,
         Agenda,
         &agenda_item_record,
         "FROM deadlines d INDEXED BY idx_deadlines_date JOIN matters m ON m.id = d.matter_id "
         "WHERE d.deadline_date BETWEEN ?1 AND ?2",
         {},
         {},
         {},
         {}},
        // Parties keep the order they were added in.
        {"partyList",
         true,
         Matter,
         List,
         &party_record,
         "FROM parties WHERE matter_id = ?1 ORDER BY rowid",
         {},
         {},
         {},
         {}},
    }};
    return table;
}

struct Statements {
    std::array<std::string, kRepositoryQueryKinds> scoped;
    std::array<std::string, kRepositoryQueryKinds> unscoped;
    std::array<std::array<std::string, 2>, kRepositoryQueryKinds> further;
};

const Statements& statements() {
    static const Statements all = [] {
        Statements s;
        for (std::size_t i = 0; i < kRepositoryQueryKinds; ++i) {
            const KindPlan& p = plans()[i];
            if (p.record == nullptr) continue;
            const std::string head = "SELECT " + p.record().select_list() + " ";
            s.scoped[i] = head + std::string(p.tail);
            if (!p.unscoped_tail.empty()) s.unscoped[i] = head + std::string(p.unscoped_tail);
            for (std::size_t j = 0; j < p.more.size(); ++j)
                if (p.more[j].record != nullptr)
                    s.further[i][j] = "SELECT " + p.more[j].record().select_list() + " " +
                                      std::string(p.more[j].tail);
        }
        return s;
    }();
    return all;
}

// The text parameters of a query in declaration order; an absent optional one is left out.
struct Params {
    std::array<std::string_view, 2> values{};
    std::size_t count = 0;
    void add(const std::string& v) { values[count++] = v; }
    void add(const std::optional<std::string>& v) {
        if (v) add(*v);
    }
    std::span<const std::string_view> span() const { return {values.data(), count}; }
};

Params params_of(const RepositoryQuery& query) {
    return std::visit(
        [](const auto& kind) {
            Params p;
            using K = std::remove_cvref_t<decltype(kind)>;
            std::apply([&](const auto&... f) { (p.add(kind.*f.member), ...); }, K::fields());
            return p;
        },
        query);
}

// Binds every value as text to ?1, ?2, ...; a statement expecting another number of values
// is refused rather than run with a parameter left NULL.
bool bind_texts(Statement& stmt, std::span<const std::string_view> values) {
    if (sqlite3_bind_parameter_count(stmt.raw()) != static_cast<int>(values.size())) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!stmt.bind_text(static_cast<int>(i) + 1, values[i]).ok()) return false;
    return true;
}

// Appends the records of every row, comma separated; the first row a record cannot read
// fails the whole list.
RepositoryResult<void> collect_rows(Database& db, const std::string& sql,
                                    std::span<const std::string_view> values,
                                    const RecordSpec& record, std::string_view uuid,
                                    AnswerText& out) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    if (!bind_texts(s, values)) return persistence_error();
    // Each record is written straight into the answer; a row that cannot be read fails the
    // whole answer, so what it wrote before failing is never seen.
    std::string& text = out.text();
    bool first = true;
    for (;;) {
        auto more = s.step();
        if (!more.ok()) return persistence_error();
        if (!more.value()) break;
        if (!first) text += ',';
        first = false;
        if (!record.append_row(text, s.raw(), uuid)) return persistence_error();
    }
    return {};
}

// The first row of a single-row statement as its record, or nothing when there is no row.
// `also` sees the statement while that row is current (for a column the caller needs besides
// the record); it answers false for a value it cannot read.
template <class Also>
RepositoryResult<std::optional<std::string>> read_first_row(
    Database& db, const std::string& sql, std::span<const std::string_view> values,
    const RecordSpec& record, std::string_view uuid, Also&& also) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    if (!bind_texts(s, values)) return persistence_error();
    auto row = s.step();
    if (!row.ok()) return persistence_error();
    if (!row.value()) return std::optional<std::string>();
    std::string text;
    if (!record.append_row(text, s.raw(), uuid)) return persistence_error();
    if (!also(s)) return persistence_error();
    return std::optional<std::string>(std::move(text));
}

void append_revision(AnswerText& out, std::int64_t revision) {
    std::string tail = ",\"revision\":";
    append_decimal(tail, revision);
    tail += '}';
    out.append(tail);
}

constexpr std::int64_t kAgendaMaxDays = 366;

RepositoryResult<void> check_agenda_range(std::string_view from, std::string_view to) {
    const auto first = civil_day_number(from);
    if (!first) return validation_error("fromDate must be a calendar date written YYYY-MM-DD");
    const auto last = civil_day_number(to);
    if (!last) return validation_error("toDate must be a calendar date written YYYY-MM-DD");
    if (*last < *first) return validation_error("toDate must not be before fromDate");
    if (*last - *first + 1 > kAgendaMaxDays)
        return validation_error("an agenda covers at most 366 days");
    return {};
}

struct AgendaRow {
    std::string date;
    std::string matter_name;
    std::string id;
    std::string record;
};

// Matter names compare without regard to ASCII case, then exactly; the deadline's identifier
// settles what is left, so the order never depends on the scan.
bool agenda_before(const AgendaRow& a, const AgendaRow& b) {
    if (a.date != b.date) return a.date < b.date;
    const auto folded = [](const std::string& s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    const std::string fa = folded(a.matter_name), fb = folded(b.matter_name);
    if (fa != fb) return fa < fb;
    if (a.matter_name != b.matter_name) return a.matter_name < b.matter_name;
    return a.id < b.id;
}

RepositoryResult<void> collect_agenda(Database& db, const std::string& sql,
                                      std::span<const std::string_view> values,
                                      const RecordSpec& record, AnswerText& out) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    if (!bind_texts(s, values)) return persistence_error();
    std::vector<AgendaRow> rows;
    for (;;) {
        auto more = s.step();
        if (!more.ok()) return persistence_error();
        if (!more.value()) break;
        AgendaRow row;
        if (!record.append_row(row.record, s.raw(), {})) return persistence_error();
        // The record has read these columns as text already.
        row.date.assign(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 0)));
        row.matter_name.assign(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 1)));
        row.id.assign(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 2)),
                      static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 2)));
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), agenda_before);
    bool first = true;
    for (const AgendaRow& row : rows) {
        if (!first) out.append(",");
        first = false;
        out.append(row.record);
    }
    return {};
}

// The records of every row in the order of `order`: each record is written as its row is
// read, beside its two keys, and the records are copied into the answer once sorted.
RepositoryResult<void> collect_sorted(Database& db, const std::string& sql,
                                      std::span<const std::string_view> values,
                                      const RecordSpec& record, std::string_view uuid,
                                      const std::array<SortKey, 2>& order, AnswerText& out) {
    auto stmt = db.cached(sql);
    if (!stmt.ok()) return persistence_error();
    Statement& s = *stmt.value();
    if (!bind_texts(s, values)) return persistence_error();
    const int first_column = record.column_of(order[0].member);
    const int second_column = record.column_of(order[1].member);
    if (first_column < 0 || second_column < 0) return persistence_error();
    struct Row {
        std::size_t keys;  // where its keys start in `keys`
        std::uint32_t first;
        std::uint32_t second;
        std::size_t at;  // where its record starts in `records`
        std::size_t size;
    };
    std::vector<Row> rows;
    std::string keys;
    std::string records;
    const auto column_text = [&](int column) {
        return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), column)),
                                static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), column)));
    };
    for (;;) {
        auto more = s.step();
        if (!more.ok()) return persistence_error();
        if (!more.value()) break;
        const std::size_t at = records.size();
        if (!record.append_row(records, s.raw(), uuid)) return persistence_error();
        // The record has read both keys as text already.
        const std::string_view first = column_text(first_column);
        const std::string_view second = column_text(second_column);
        rows.push_back({keys.size(), static_cast<std::uint32_t>(first.size()),
                        static_cast<std::uint32_t>(second.size()), at, records.size() - at});
        keys += first;
        keys += second;
    }
    const auto compare = [](std::string_view a, std::string_view b, bool descending) {
        const int c = a.compare(b);
        return descending ? -c : c;
    };
    // Rows equal in both keys keep the order they were read in.
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const std::string_view ka(keys.data() + a.keys, a.first + a.second);
        const std::string_view kb(keys.data() + b.keys, b.first + b.second);
        if (const int c =
                compare(ka.substr(0, a.first), kb.substr(0, b.first), order[0].descending))
            return c < 0;
        if (const int c = compare(ka.substr(a.first), kb.substr(b.first), order[1].descending))
            return c < 0;
        return a.at < b.at;
    });
    // Room for the records, their commas and the few bytes that close the answer.
    std::string& text = out.text();
    text.reserve(text.size() + records.size() + rows.size() + 64);
    bool first = true;
    for (const Row& row : rows) {
        if (!first) text += ',';
        first = false;
        text.append(records, row.at, row.size);
    }
    return {};
}

// A text column of the current row, or nullopt for NULL; false for any other value.
RepositoryResult<std::string> answer(Database& db, std::size_t kind, const KindPlan& plan,
                                     const RepositoryQuery& query) {
    const Params params = params_of(query);
    if (plan.shape == Agenda) PELMIRAN_TRY(check_agenda_range(params.values[0], params.values[1]));
    AnswerText out;
    std::string uuid;
    std::int64_t revision = 0;

    // Revisions read before the rows.
    switch (plan.revision) {
        case Workspace:
        case MatterRow: {
            PELMIRAN_TRY_ASSIGN(auto id, read_workspace_uuid(db));
            uuid = std::move(id);
            if (plan.revision == Workspace) {
                PELMIRAN_TRY_ASSIGN(auto r, read_scope_revision(db, "workspace", uuid));
                revision = r;
            }
            break;
        }
        case Matter:
        case MatterOrWorkspace: {
            std::optional<std::string> matter;
            if (params.count > 0) matter = std::string(params.values[0]);
            PELMIRAN_TRY_ASSIGN(auto r, read_source_revision(db, matter));
            revision = r;
            break;
        }
        case SourceLookup: {
            auto stmt = db.cached("SELECT matter_id FROM sources WHERE id = ?1");
            if (!stmt.ok()) return persistence_error();
            Statement& s = *stmt.value();
            if (!bind_texts(s, params.span())) return persistence_error();
            auto row = s.step();
            if (!row.ok()) return persistence_error();
            if (!row.value()) return not_found(plan.not_found);
            std::optional<std::string> matter;
            if (!s.read_into(0, matter)) return persistence_error();
            PELMIRAN_TRY_ASSIGN(auto r, read_source_revision(db, matter));
            revision = r;
            break;
        }
        case SourceOfRow:
            break;
    }

    const bool unscoped = plan.revision == MatterOrWorkspace && params.count == 0;
    switch (plan.shape) {
        case Identity: {
            std::string text = "{\"data\":{\"id\":";
            append_jcs_string(text, uuid);
            text += '}';
            out.append(text);
            append_revision(out, revision);
            return out.take();
        }
        case List: {
            out.append("{\"items\":[");
            PELMIRAN_TRY(collect_rows(db, kind_statement(kind, unscoped), params.span(),
                                      plan.record(), uuid, out));
            out.append("]");
            append_revision(out, revision);
            return out.take();
        }
        case Single: {
            const RecordSpec& record = plan.record();
            std::optional<std::string> source_matter;
            auto row = read_first_row(
                db, kind_statement(kind), params.span(), record, uuid, [&](Statement& s) {
                    if (plan.revision == MatterRow) {
                        // The mapping has read the column as an integer already.
                        revision = s.column_int64(record.column_of("revision"));
                        return true;
                    }
                    if (plan.revision == SourceOfRow)
                        return s.read_into(record.column_of("matterId"), source_matter);
                    return true;
                });
            if (!row.ok()) return row.error();
            if (!row.value()) return not_found(plan.not_found);
            if (plan.revision == SourceOfRow) {
                PELMIRAN_TRY_ASSIGN(auto r, read_source_revision(db, source_matter));
                revision = r;
            }
            out.append("{\"data\":");
            out.append(*row.value());
            append_revision(out, revision);
            return out.take();
        }
        case Graph: {
            // The nodes are read first and written second: members come in key order.
            AnswerText nodes;
            PELMIRAN_TRY(
                collect_rows(db, kind_statement(kind), params.span(), plan.record(), uuid, nodes));
            out.append("{\"edges\":[");
            PELMIRAN_TRY(collect_rows(db, kind_further_statement(kind, 0), params.span(),
                                      plan.more[0].record(), uuid, out));
            out.append("],\"nodes\":[");
            out.append(std::move(nodes));
            out.append("]");
            append_revision(out, revision);
            return out.take();
        }
        case Artefact: {
            // Parameters: matterId, artefactId; the artefact's statement binds them the other
            // way round, its versions and reviews the artefact alone.
            const std::array<std::string_view, 2> artefact_in_matter = {params.values[1],
                                                                        params.values[0]};
            const std::span<const std::string_view> artefact(&params.values[1], 1);
            auto row = read_first_row(db, kind_statement(kind), artefact_in_matter, plan.record(),
                                      uuid, [](Statement&) { return true; });
            if (!row.ok()) return row.error();
            if (!row.value()) return not_found(plan.not_found);
            // The reviews are read before the versions, in the answer's own order, so the
            // versions (the large part) are written once, straight into it; both reads share
            // one snapshot, so the order changes nothing they see.
            out.append("{\"data\":");
            out.append(*row.value());
            out.append(",\"reviews\":[");
            PELMIRAN_TRY(collect_rows(db, kind_further_statement(kind, 1), artefact,
                                      plan.more[1].record(), uuid, out));
            out.append("],\"revision\":");
            append_decimal(out.text(), revision);
            // The versions are most of the answer (megabytes of content): room for them is
            // made once, from the stored lengths (which read no content), rather than the
            // answer being copied into a new buffer each time it outgrows its old one.
            PELMIRAN_TRY_ASSIGN(auto stored,
                                read_one<std::int64_t>(db, kVersionBytes, artefact[0]));
            if (stored && *stored > 0)
                out.text().reserve(out.size() + static_cast<std::size_t>(*stored));
            out.append(",\"versions\":[");
            PELMIRAN_TRY(collect_rows(db, kind_further_statement(kind, 0), artefact,
                                      plan.more[0].record(), uuid, out));
            out.append("]}");
            return out.take();
        }
        case Checked: {
            // Parameters: matterId, then the row the check looks for within that matter.
            const std::array<std::string_view, 2> in_matter = {params.values[1], params.values[0]};
            PELMIRAN_TRY_ASSIGN(auto found,
                                read_one<bool>(db, plan.check, in_matter[0], in_matter[1]));
            if (!found || !*found) return not_found(plan.not_found);
            out.append("{\"items\":[");
            PELMIRAN_TRY(collect_rows(db, kind_statement(kind),
                                      std::span<const std::string_view>(&params.values[1], 1),
                                      plan.record(), uuid, out));
            out.append("]");
            append_revision(out, revision);
            return out.take();
        }
        case Sorted: {
            out.append("{\"items\":[");
            PELMIRAN_TRY(collect_sorted(db, kind_statement(kind), params.span(), plan.record(),
                                        uuid, plan.order, out));
            out.append("]");
            append_revision(out, revision);
            return out.take();
        }
        case Agenda: {
            out.append("{\"items\":[");
            PELMIRAN_TRY(
                collect_agenda(db, kind_statement(kind), params.span(), plan.record(), out));
            out.append("]");
            append_revision(out, revision);
            return out.take();
        }
        case Brief: {
            auto row = read_first_row(db, kind_statement(kind), params.span(), plan.record(), uuid,
                                      [](Statement&) { return true; });
            if (!row.ok()) return row.error();
            // The default brief stands for a matter nobody has summarised yet; for a matter
            // that does not exist it would be a brief of nothing the page could show as real.
            if (!row.value()) PELMIRAN_TRY(require_matter_row(db, params.values[0]));
            out.append("{\"data\":");
            out.append(row.value() ? *row.value() : default_matter_brief(params.values[0]));
            append_revision(out, revision);
            return out.take();
        }
    }
    return persistence_error();
}

}  // namespace

std::span<const KindPlan> kind_plans() {
    return plans();
}

const std::string& kind_statement(std::size_t kind, bool unscoped) {
    return unscoped ? statements().unscoped[kind] : statements().scoped[kind];
}

const std::string& kind_further_statement(std::size_t kind, std::size_t part) {
    return statements().further[kind][part];
}

RepositoryResult<std::int64_t> read_source_revision(Database& db,
                                                    const std::optional<std::string>& matter_id) {
    if (matter_id) return read_scope_revision(db, "matter", *matter_id);
    PELMIRAN_TRY_ASSIGN(auto uuid, read_workspace_uuid(db));
    return read_scope_revision(db, "workspace", uuid);
}

}  // namespace queries

RepositoryResult<std::string> run_repository_query(WorkspaceConnection& connection,
                                                   const RepositoryQuery& query) {
    const std::size_t kind = query.index();
    const queries::KindPlan& plan = queries::kind_plans()[kind];
    if (!plan.served)
        return validation_error(
            fmt::format("repository query {} is not available in this version", plan.kind));
    try {
        std::lock_guard lock(connection.mutex);
        if (connection.broken || !connection.db.is_open()) return persistence_error();
        // One read snapshot for every statement of the answer.
        return in_transaction(
            connection, TransactionMode::Deferred,
            [](TransactionStep, const Error&) { return persistence_error(); },
            [&](Database& db) -> RepositoryResult<std::string> {
                try {
                    return queries::answer(db, kind, plan, query);
                } catch (...) {
                    return persistence_error();
                }
            });
    } catch (...) {
        return persistence_error();
    }
}

}  // namespace pelmiran::repositories
