// The workspace's client directory and each matter's billing entries and invoices.
//
// A matter keeps a copy of its client's name, so a client change also changes every matter
// linked to it. The dispatcher raises only the workspace revision of a client command; this
// module raises each linked matter's own revision in the same transaction and answers the
// matters with their new revisions, from which the dispatcher writes one audit row per matter.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "repositories/handlers.h"
#include "repositories/helpers.h"

namespace pelmiran::repositories {
namespace {

constexpr std::size_t kContactBytes = 10000;

Json id_data(const std::string& id) {
    return Json{{"id", id}};
}

// Finite and not negative: zero of either sign and positive subnormals pass. Payloads built in
// code can carry NaN and the infinities, though JSON cannot.
RepositoryResult<void> validate_amounts(std::initializer_list<double> amounts) {
    for (double amount : amounts)
        if (!std::isfinite(amount) || amount < 0) return validation_error("amount is invalid");
    return {};
}

template <class Client>
RepositoryResult<void> validate_client_fields(const Client& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY(validate_required_text(c.name, "name"));
    PELMIRAN_TRY(validate_text_length(c.email, "email", kContactBytes));
    PELMIRAN_TRY(validate_text_length(c.phone, "phone", kContactBytes));
    PELMIRAN_TRY(validate_text_length(c.company, "company", kContactBytes));
    return validate_text_length(c.address, "address", kContactBytes);
}

RepositoryResult<std::vector<std::string>> linked_matter_ids(Database& db,
                                                             const std::string& client_id) {
    auto stmt = db.cached("SELECT id FROM matters WHERE client_id=?1 ORDER BY id");
    if (!stmt.ok() || !stmt.value()->bind_all(client_id).ok()) return persistence_error();
    std::vector<std::string> ids;
    for (;;) {
        auto row = stmt.value()->step();
        if (!row.ok()) return persistence_error();
        if (!row.value()) break;
        if (stmt.value()->column_type(0) != SQLITE_TEXT) return persistence_error();
        ids.push_back(stmt.value()->column_text(0));
    }
    return ids;
}

// One unconditional raise per matter, in list order, each read back: the affected-matters
// list of the answer.
RepositoryResult<Json> bump_affected_matter_revisions(Database& db,
                                                      const std::vector<std::string>& ids) {
    Json affected = Json::array();
    for (const auto& id : ids) {
        PELMIRAN_TRY_ASSIGN(
            auto changed,
            run_write(db,
                      "UPDATE domain_revisions SET revision=revision+1, "
                      "updated_at=datetime('now','utc') WHERE scope_type='matter' AND scope_id=?1",
                      id));
        PELMIRAN_TRY(expect_single_row(changed, "matterRevision"));
        PELMIRAN_TRY_ASSIGN(
            auto revision,
            read_one<std::int64_t>(
                db,
                "SELECT revision FROM domain_revisions WHERE scope_type='matter' AND scope_id=?1",
                id));
        if (!revision) return persistence_error();
        affected.push_back(Json{{"id", id}, {"revision", *revision}});
    }
    return affected;
}

Json client_change_data(const std::string& id, Json client_id, const std::string& client_name,
                        Json affected) {
    return Json{{"affectedMatters", std::move(affected)},
                {"clientId", std::move(client_id)},
                {"clientName", client_name},
                {"id", id}};
}

HandlerResult apply(Database& db, const ClientCreate& c) {
    // An id must fit the audit rows a later change of the client writes for each of its
    // matters, so a new client takes the identifier rule (at most 200 bytes), as a matter's
    // client_id does.
    PELMIRAN_TRY(validate_identifier(c.id, "id"));
    PELMIRAN_TRY(validate_client_fields(c));
    PELMIRAN_TRY(run_write(
        db,
        "INSERT INTO clients (id, name, email, phone, company, address) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6)",
        c.id, c.name, c.email, c.phone, c.company, c.address));
    return CommandOutcome{"client.created", id_data(c.id)};
}

HandlerResult apply(Database& db, const ClientUpdate& c) {
    PELMIRAN_TRY(validate_client_fields(c));
    PELMIRAN_TRY_ASSIGN(
        auto changed,
        run_write(db,
                  "UPDATE clients SET name=?2, email=?3, phone=?4, company=?5, address=?6 WHERE "
                  "id=?1",
                  c.id, c.name, c.email, c.phone, c.company, c.address));
    PELMIRAN_TRY(expect_single_row(changed, "client"));
    PELMIRAN_TRY_ASSIGN(auto ids, linked_matter_ids(db, c.id));
    PELMIRAN_TRY(run_write(
        db,
        "UPDATE matters SET client_name=?2, updated_at=datetime('now','utc') WHERE client_id=?1",
        c.id, c.name));
    PELMIRAN_TRY_ASSIGN(auto affected, bump_affected_matter_revisions(db, ids));
    return CommandOutcome{"client.updated", client_change_data(c.id, c.id, c.name, affected)};
}

// The matters are unlinked before the client goes, so the schema's own set-null never runs
// and each unlinked matter has its revision raised; an unknown client changes nothing and is
// refused only at the end.
HandlerResult apply(Database& db, const ClientDelete& c) {
    PELMIRAN_TRY(validate_required_text(c.id, "id"));
    PELMIRAN_TRY_ASSIGN(auto ids, linked_matter_ids(db, c.id));
    PELMIRAN_TRY(run_write(db,
                           "UPDATE matters SET client_id=NULL, client_name='', "
                           "updated_at=datetime('now','utc') WHERE client_id=?1",
                           c.id));
    PELMIRAN_TRY_ASSIGN(auto affected, bump_affected_matter_revisions(db, ids));
    PELMIRAN_TRY_ASSIGN(auto removed, run_write(db, "DELETE FROM clients WHERE id=?1", c.id));
    PELMIRAN_TRY(expect_single_row(removed, "client"));
    return CommandOutcome{"client.deleted", client_change_data(c.id, nullptr, "", affected)};
}

HandlerResult apply(Database& db, const ClientLinkMatter& c) {
    std::string name;
    if (c.client_id) {
        PELMIRAN_TRY_ASSIGN(
            auto found,
            read_one<std::string>(db, "SELECT name FROM clients WHERE id=?1", *c.client_id));
        if (!found) return not_found("client");
        name = std::move(*found);
    }
    PELMIRAN_TRY_ASSIGN(auto changed, run_write(db,
                                                "UPDATE matters SET client_id=?2, client_name=?3, "
                                                "updated_at=datetime('now','utc') WHERE id=?1",
                                                c.matter_id, c.client_id, name));
    PELMIRAN_TRY(expect_single_row(changed, "matter"));
    Json data = Json::object();
    data["clientId"] = c.client_id ? Json(*c.client_id) : Json(nullptr);
    data["matterId"] = c.matter_id;
    return CommandOutcome{"matter.clientLinked", std::move(data)};
}

RepositoryResult<void> validate_billing_status(const std::string& status) {
    return validate_allowed_value(status, {"Unbilled", "Billed", "Paid"}, "status");
}
RepositoryResult<void> validate_invoice_status(const std::string& status) {
    return validate_allowed_value(status, {"Draft", "Sent", "Paid", "Overdue", "Void"}, "status");
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The financial year (April to March) of an ISO date, as "2026-27"; empty for another text.
std::string financial_year_of(std::string_view date) {
    if (date.size() < 10 || date[4] != '-' || date[7] != '-' || !all_digits(date.substr(0, 4)) ||
        !all_digits(date.substr(5, 2)))
        return {};
    int year = std::stoi(std::string(date.substr(0, 4)));
    const int month = std::stoi(std::string(date.substr(5, 2)));
    if (month < 1 || month > 12) return {};
    if (month < 4) --year;
    return fmt::format("{:04}-{:02}", year, (year + 1) % 100);
}

// A numbered series "<prefix>/<financial year>/": the prefix is 1 to 20 letters, digits or
// hyphens. Answers the series of a number "<series><digits>" too, with the digits apart.
struct SeriesNumber {
    std::string series;
    std::string year;
    std::string serial;
};
std::optional<SeriesNumber> split_series(std::string_view number) {
    const auto last = number.rfind('/');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto middle = number.rfind('/', last - 1);
    if (middle == std::string_view::npos || middle == 0 || middle > 20) return std::nullopt;
    const std::string_view prefix = number.substr(0, middle);
    const std::string_view year = number.substr(middle + 1, last - middle - 1);
    const std::string_view serial = number.substr(last + 1);
    if (!std::all_of(prefix.begin(), prefix.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        }))
        return std::nullopt;
    if (year.size() != 7 || year[4] != '-' || !all_digits(year.substr(0, 4)) ||
        !all_digits(year.substr(5)))
        return std::nullopt;
    if ((std::stoi(std::string(year.substr(0, 4))) + 1) % 100 !=
        std::stoi(std::string(year.substr(5))))
        return std::nullopt;
    if (!serial.empty() && (!all_digits(serial) || serial.size() > 9)) return std::nullopt;
    return SeriesNumber{std::string(number.substr(0, last + 1)), std::string(year),
                        std::string(serial)};
}

RepositoryResult<std::int64_t> last_serial(Database& db, const std::string& series) {
    PELMIRAN_TRY_ASSIGN(auto found,
                        read_one<std::int64_t>(
                            db, "SELECT last_serial FROM invoice_serials WHERE series=?1", series));
    return found ? *found : 0;
}

RepositoryResult<void> store_serial(Database& db, const std::string& series, std::int64_t serial) {
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO invoice_serials (series, last_serial) VALUES (?1, ?2) "
                           "ON CONFLICT(series) DO UPDATE SET last_serial=excluded.last_serial",
                           series, serial));
    return {};
}

// The number an invoice is stored under. A number sent as a series ("INV/2026-27/") takes the
// series' next serial from the workspace's counter, which only ever rises, so a number is
// never given twice, whatever was voided or deleted since. A full number of a series must lie
// beyond every serial already given; any other number is stored as sent.
RepositoryResult<std::string> invoice_number_for(Database& db, const InvoiceCreate& i) {
    const auto split = split_series(i.invoice_number);
    if (!split) {
        if (!i.invoice_number.empty() && i.invoice_number.back() == '/')
            return validation_error("invoiceNumber is invalid");
        return i.invoice_number;
    }
    if (split->year != financial_year_of(i.issue_date))
        return validation_error("invoiceNumber does not match the financial year of issueDate");
    PELMIRAN_TRY_ASSIGN(std::int64_t last, last_serial(db, split->series));
    if (!split->serial.empty()) {
        const std::int64_t serial = std::stoll(split->serial);
        if (serial <= last) return validation_error("invoiceNumber was already given");
        PELMIRAN_TRY(store_serial(db, split->series, serial));
        return i.invoice_number;
    }
    // A number taken outside the counter (an imported one) is stepped over.
    for (std::int64_t serial = last + 1;; ++serial) {
        std::string number = fmt::format("{}{:04}", split->series, serial);
        PELMIRAN_TRY_ASSIGN(
            auto taken,
            read_one<std::int64_t>(db, "SELECT 1 FROM invoices WHERE invoice_number=?1", number));
        if (taken) continue;
        PELMIRAN_TRY(store_serial(db, split->series, serial));
        return number;
    }
}

HandlerResult apply(Database& db, const BillingEntryCreate& e) {
    PELMIRAN_TRY(validate_required_text(e.id, "id"));
    PELMIRAN_TRY(validate_required_text(e.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(e.description, "description"));
    PELMIRAN_TRY(validate_calendar_date(e.entry_date, "entryDate"));
    PELMIRAN_TRY(validate_allowed_value(e.entry_type, {"Time", "Expense", "FlatFee"}, "entryType"));
    PELMIRAN_TRY(validate_billing_status(e.status));
    PELMIRAN_TRY(validate_amounts({e.quantity, e.rate, e.total_amount}));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO billing_entries (id, matter_id, description, entry_type, "
                           "quantity, rate, total_amount, entry_date, status) VALUES (?1, ?2, ?3, "
                           "?4, ?5, ?6, ?7, ?8, ?9)",
                           e.id, e.matter_id, e.description, e.entry_type, e.quantity, e.rate,
                           e.total_amount, e.entry_date, e.status));
    return CommandOutcome{"billingEntry.created", id_data(e.id)};
}

HandlerResult apply(Database& db, const InvoiceCreate& i) {
    PELMIRAN_TRY(validate_required_text(i.id, "id"));
    PELMIRAN_TRY(validate_required_text(i.matter_id, "matterId"));
    PELMIRAN_TRY(validate_required_text(i.invoice_number, "invoiceNumber"));
    PELMIRAN_TRY(validate_calendar_date(i.issue_date, "issueDate"));
    PELMIRAN_TRY(validate_calendar_date(i.due_date, "dueDate"));
    PELMIRAN_TRY(validate_invoice_status(i.status));
    PELMIRAN_TRY(validate_amounts({i.tax_rate, i.discount, i.total_billed}));
    PELMIRAN_TRY_ASSIGN(const std::string number, invoice_number_for(db, i));
    PELMIRAN_TRY(run_write(db,
                           "INSERT INTO invoices (id, matter_id, invoice_number, issue_date, "
                           "due_date, tax_rate, discount, total_billed, status) VALUES (?1, ?2, "
                           "?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           i.id, i.matter_id, number, i.issue_date, i.due_date, i.tax_rate,
                           i.discount, i.total_billed, i.status));
    return CommandOutcome{"invoice.created", Json{{"id", i.id}, {"invoiceNumber", number}}};
}

// Billing entries and invoices are removed and re-stated alike. The table is picked by this
// enum from fixed statement texts, never from the payload.
enum class BillingTable { Entries, Invoices };

struct BillingRows {
    std::string_view remove;
    std::string_view set_status;
    std::string_view entity;
    std::string_view removed_event;
    std::string_view status_event;
};

constexpr BillingRows billing_rows(BillingTable table) {
    if (table == BillingTable::Entries)
        return {"DELETE FROM billing_entries WHERE id=?1 AND matter_id=?2",
                "UPDATE billing_entries SET status=?3 WHERE id=?1 AND matter_id=?2", "billingEntry",
                "billingEntry.removed", "billingEntry.statusSet"};
    return {"DELETE FROM invoices WHERE id=?1 AND matter_id=?2",
            "UPDATE invoices SET status=?3 WHERE id=?1 AND matter_id=?2", "invoice",
            "invoice.removed", "invoice.statusSet"};
}

HandlerResult remove_billing_row(Database& db, BillingTable table, const std::string& id,
                                 const std::string& matter_id) {
    const BillingRows rows = billing_rows(table);
    PELMIRAN_TRY_ASSIGN(auto changed, run_write(db, rows.remove, id, matter_id));
    PELMIRAN_TRY(expect_single_row(changed, rows.entity));
    return CommandOutcome{std::string(rows.removed_event), id_data(id)};
}

HandlerResult set_billing_status(Database& db, BillingTable table, const std::string& id,
                                 const std::string& matter_id, const std::string& status) {
    const BillingRows rows = billing_rows(table);
    PELMIRAN_TRY_ASSIGN(auto changed, run_write(db, rows.set_status, id, matter_id, status));
    PELMIRAN_TRY(expect_single_row(changed, rows.entity));
    return CommandOutcome{std::string(rows.status_event), Json{{"id", id}, {"status", status}}};
}

HandlerResult apply(Database& db, const BillingEntryRemove& r) {
    return remove_billing_row(db, BillingTable::Entries, r.id, r.matter_id);
}

HandlerResult apply(Database& db, const InvoiceRemove& r) {
    return remove_billing_row(db, BillingTable::Invoices, r.id, r.matter_id);
}

HandlerResult apply(Database& db, const BillingEntrySetStatus& s) {
    PELMIRAN_TRY(validate_billing_status(s.status));
    return set_billing_status(db, BillingTable::Entries, s.id, s.matter_id, s.status);
}

HandlerResult apply(Database& db, const BillingEntrySetDate& s) {
    PELMIRAN_TRY(validate_required_text(s.id, "id"));
    PELMIRAN_TRY(validate_required_text(s.matter_id, "matterId"));
    PELMIRAN_TRY(validate_calendar_date(s.entry_date, "entryDate"));
    PELMIRAN_TRY_ASSIGN(auto changed,
                        run_write(db,
                                  "UPDATE billing_entries SET entry_date=?3 WHERE id=?1 AND "
                                  "matter_id=?2",
                                  s.id, s.matter_id, s.entry_date));
    PELMIRAN_TRY(expect_single_row(changed, "billingEntry"));
    return CommandOutcome{"billingEntry.dateSet", Json{{"id", s.id}}};
}

HandlerResult apply(Database& db, const InvoiceSetStatus& s) {
    PELMIRAN_TRY(validate_invoice_status(s.status));
    return set_billing_status(db, BillingTable::Invoices, s.id, s.matter_id, s.status);
}

}  // namespace

PELMIRAN_MODULE_HANDLES_ITS_KINDS(ClientsBilling);

HandlerResult execute_clients_billing_command(Database& db, const RepositoryCommand& command) {
    return dispatch_module<HandlerModule::ClientsBilling>(
        db, command, [](Database& d, const auto& kind) { return apply(d, kind); });
}

}  // namespace pelmiran::repositories
