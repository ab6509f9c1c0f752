// Messages, check orders, NOT_FOUND entities and stored values of the client, billing,
// setting, manual graph and brief commands, sent through the dispatcher on one workspace; the
// finite-number checks, which no JSON payload can reach, on the handlers themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "repositories/handlers.h"
#include "repositories/pipeline_fixture.h"

namespace pelmiran::repositories {
namespace {

using namespace testing;

struct Case {
    const char* name;
    Json payload;
    std::string expected;
};

class Domain : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* m : {"m1", "m2", "gone"}) ASSERT_EQ(send(matter_create("", m, 0)), "ok");
        // A matter whose revision row outlives it: commands for it reach their handler.
        ASSERT_EQ(send(envelope("", "matter", "gone", "matter", "gone", 0,
                                {{"type", "matterDelete"}, {"id", "gone"}})),
                  "ok");
    }

    // Sends with a fresh command id at the scope's current revision; answers "ok", the
    // message, "NOT_FOUND <entity>" or "PERSISTENCE_ERROR". A refused command must leave no
    // trace: no audit row, no revision raised.
    std::string send(Json e) {
        e["commandId"] = "cmd-" + std::to_string(++sent_);
        e["expectedRevision"] = w.scope_revision(e);
        const auto before = trace();
        last_ = w.send(e);
        if (last_.contains("ok")) return "ok";
        EXPECT_EQ(trace(), before) << "a refused command wrote: " << e.dump().substr(0, 300);
        if (last_["error"]["code"] == "PERSISTENCE_ERROR") return "PERSISTENCE_ERROR";
        return message_of(last_);
    }
    std::string trace() {
        return text(
            "SELECT (SELECT count(*) FROM audit_events) || '|' || (SELECT sum(revision) FROM "
            "domain_revisions) || '|' || (SELECT total(length(client_name)) FROM matters)");
    }
    // Workspace-scoped, the entity the payload's `id` (or `key`).
    std::string workspace(Json payload) {
        const std::string entity = payload.contains("key") ? payload["key"] : payload["id"];
        return send(envelope("", "workspace", kWorkspaceUuid, "record", entity, 0, payload));
    }
    std::string matter(Json payload, const std::string& m = "m1") {
        return send(matter_command("", m, 0, "record", std::move(payload)));
    }
    template <std::size_t N>
    void expect_workspace(const Case (&cases)[N]) {
        for (const auto& c : cases) EXPECT_EQ(workspace(c.payload), c.expected) << c.name;
    }
    template <std::size_t N>
    void expect_matter(const Case (&cases)[N]) {
        for (const auto& c : cases) EXPECT_EQ(matter(c.payload), c.expected) << c.name;
    }
    std::string text(const std::string& sql) {
        auto v = w.db().query_text(sql);
        return v.ok() && v.value() ? *v.value() : "NULL";
    }

    Workspace w;
    Json last_;
    int sent_ = 0;
};

Json client(const std::string& type, const std::string& id) {
    return {{"type", type}, {"id", id},    {"name", "Rao Industries"},
            {"email", ""},  {"phone", ""}, {"company", ""},
            {"address", ""}};
}
Json link(const std::string& client_id) {
    Json j = {{"type", "clientLinkMatter"}};
    if (!client_id.empty()) j["client_id"] = client_id;
    return j;
}

TEST_F(Domain, ClientFieldsLinksAndTheIdentifierRule) {
    const std::string big(10001, 'x');
    const Case cases[] = {
        {"empty contacts", client("clientCreate", "c1"), "ok"},
        {"email of 10000 bytes",
         with(client("clientCreate", "c2"), "email", std::string(10000, 'e')), "ok"},
        {"email of 10001 bytes", with(client("clientCreate", "c3"), "email", big),
         "email is too large"},
        {"phone", with(client("clientCreate", "c3"), "phone", big), "phone is too large"},
        {"company", with(client("clientCreate", "c3"), "company", big), "company is too large"},
        {"address", with(client("clientCreate", "c3"), "address", big), "address is too large"},
        {"blank contacts", with(client("clientCreate", "c3"), "address", "   "), "ok"},
        {"blank name before large email",
         with(with(client("clientCreate", "c4"), "name", " \t"), "email", big), "name is invalid"},
        {"name of 10001 bytes", with(client("clientCreate", "c4"), "name", big), "name is invalid"},
        {"id of 200 bytes", client("clientCreate", std::string(200, 'i')), "ok"},
        {"id of 201 bytes", client("clientCreate", std::string(201, 'i')), "id is invalid"},
        {"id with a tab", client("clientCreate", "c\t4"), "id is invalid"},
        {"existing id", client("clientCreate", "c1"), "PERSISTENCE_ERROR"},
        {"update: unknown client", client("clientUpdate", "c404"), "NOT_FOUND client"},
        {"update: blank name", with(client("clientUpdate", "c1"), "name", ""), "name is invalid"},
        {"update: large phone", with(client("clientUpdate", "c1"), "phone", big),
         "phone is too large"},
        {"delete: unknown client", {{"type", "clientDelete"}, {"id", "c404"}}, "NOT_FOUND client"},
        {"delete: blank id", {{"type", "clientDelete"}, {"id", " "}}, "id is invalid"},
    };
    expect_workspace(cases);
    EXPECT_EQ(text("SELECT email || '|' || phone || '|' || address FROM clients WHERE id='c1'"),
              "||");

    // Linking copies the client's name; an unknown client leaves the matter as it was.
    EXPECT_EQ(matter(link("c1")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "matter.clientLinked");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"clientId", "c1"}, {"matterId", "m1"}}));
    EXPECT_EQ(text("SELECT client_id || '|' || client_name FROM matters WHERE id='m1'"),
              "c1|Rao Industries");
    EXPECT_EQ(matter(link("c404")), "NOT_FOUND client");
    EXPECT_EQ(matter(link("c1"), "gone"), "NOT_FOUND matter");
    EXPECT_EQ(matter(link("")), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"clientId", nullptr}, {"matterId", "m1"}}));
    EXPECT_EQ(text("SELECT ifnull(client_id, 'none') || '|' || client_name FROM matters WHERE "
                   "id='m1'"),
              "none|");

    // A client of no matter: an empty list and no secondary row.
    EXPECT_EQ(workspace(with(client("clientUpdate", "c1"), "name", "Rao & Sons")), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"affectedMatters", Json::array()},
                                         {"clientId", "c1"},
                                         {"clientName", "Rao & Sons"},
                                         {"id", "c1"}}));
    EXPECT_EQ(
        text("SELECT count(*) FROM audit_events WHERE event_type='matter.clientSnapshotUpdated'"),
        "0");
}

// A client stored under an id longer than the identifier rule allows (written before the
// rule) is deleted once its matters are unlinked; while linked its audit rows cannot be
// written and the command fails whole.
TEST_F(Domain, AClientWithALongStoredIdCanStillBeDeleted) {
    const std::string id(2000, 'k');
    ASSERT_TRUE(w.db()
                    .exec("INSERT INTO clients (id, name) VALUES ('" + id +
                          "', 'Old client'); UPDATE matters SET client_id='" + id +
                          "', client_name='Old client' WHERE id='m2'")
                    .ok());
    EXPECT_EQ(workspace({{"type", "clientDelete"}, {"id", id}}),
              "secondary event payload is too large");
    EXPECT_EQ(text("SELECT client_name FROM matters WHERE id='m2'"), "Old client");
    EXPECT_EQ(matter(link(""), "m2"), "ok");
    EXPECT_EQ(workspace({{"type", "clientDelete"}, {"id", id}}), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"affectedMatters", Json::array()},
                                         {"clientId", nullptr},
                                         {"clientName", ""},
                                         {"id", id}}));
    EXPECT_EQ(text("SELECT count(*) FROM clients"), "0");
}

Json entry(const std::string& id) {
    return {{"type", "billingEntryCreate"},
            {"id", id},
            {"description", "Drafting the bail application"},
            {"entry_type", "Time"},
            {"quantity", 2.5},
            {"rate", 4000},
            {"total_amount", 9999.5},
            {"entry_date", "2024-03-01"},
            {"status", "Unbilled"}};
}
Json invoice(const std::string& id, const std::string& number) {
    return {{"type", "invoiceCreate"},
            {"id", id},
            {"invoice_number", number},
            {"issue_date", "2024-04-01"},
            {"due_date", "2024-04-30"},
            {"tax_rate", 18},
            {"discount", 0},
            {"total_billed", 11800},
            {"status", "Draft"}};
}
Json row_command(const std::string& type, const std::string& id, const char* status = nullptr) {
    Json j = {{"type", type}, {"id", id}};
    if (status) j["status"] = status;
    return j;
}

TEST_F(Domain, BillingEntriesAndInvoices) {
    const Case cases[] = {
        {"entry", entry("b1"), "ok"},
        {"all blank: id first",
         with(with(with(entry(" "), "description", ""), "entry_date", ""), "entry_type", "x"),
         "id is invalid"},
        {"blank description", with(entry("b2"), "description", " "), "description is invalid"},
        {"blank date", with(entry("b2"), "entry_date", ""),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        // Only a real day written YYYY-MM-DD is a date: a day-first text is refused, never guessed.
        {"day-first date", with(entry("b2"), "entry_date", "01/02/2026"),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        {"no such day", with(entry("b2"), "entry_date", "2026-02-29"),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        {"a stamp, not a day", with(entry("b2"), "entry_date", "2026-02-01T10:00:00Z"),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        {"date before type", with(with(entry("b2"), "entry_date", ""), "entry_type", "Hours"),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        {"type before status", with(with(entry("b2"), "entry_type", "time"), "status", "paid"),
         "entryType is invalid"},
        {"status in lower case", with(entry("b2"), "status", "unbilled"), "status is invalid"},
        {"status before amount", with(with(entry("b2"), "status", "Sent"), "rate", -1),
         "status is invalid"},
        {"negative rate", with(entry("b2"), "rate", -1), "amount is invalid"},
        {"negative total", with(entry("b2"), "total_amount", -0.01), "amount is invalid"},
        {"zeros", with(with(with(entry("b2"), "quantity", 0), "rate", 0), "total_amount", 0), "ok"},
        {"negative zero and a subnormal", with(with(entry("b3"), "quantity", -0.0), "rate", 5e-324),
         "ok"},
        {"flat fee, paid", with(with(entry("b4"), "entry_type", "FlatFee"), "status", "Paid"),
         "ok"},
        {"existing id", entry("b1"), "PERSISTENCE_ERROR"},
        {"remove missing", row_command("billingEntryRemove", "b404"), "NOT_FOUND billingEntry"},
        {"status Overdue", row_command("billingEntrySetStatus", "b1", "Overdue"),
         "status is invalid"},
        {"status Billed", row_command("billingEntrySetStatus", "b1", "Billed"), "ok"},
        {"date corrected to no such day",
         with(row_command("billingEntrySetDate", "b1"), "entry_date", "2025-02-29"),
         "entryDate is not a calendar date (YYYY-MM-DD)"},
        {"date of a missing entry",
         with(row_command("billingEntrySetDate", "b404"), "entry_date", "2025-02-28"),
         "NOT_FOUND billingEntry"},
        {"date corrected",
         with(row_command("billingEntrySetDate", "b1"), "entry_date", "2024-02-29"), "ok"},
        {"invoice", invoice("i1", "INV-1"), "ok"},
        {"blank number", invoice("i2", " "), "invoiceNumber is invalid"},
        {"blank issue date", with(invoice("i2", "INV-2"), "issue_date", ""),
         "issueDate is not a calendar date (YYYY-MM-DD)"},
        {"blank due date", with(invoice("i2", "INV-2"), "due_date", ""),
         "dueDate is not a calendar date (YYYY-MM-DD)"},
        {"due date 31 June", with(invoice("i2", "INV-2"), "due_date", "2026-06-31"),
         "dueDate is not a calendar date (YYYY-MM-DD)"},
        {"invoice status case", with(invoice("i2", "INV-2"), "status", "draft"),
         "status is invalid"},
        {"negative discount", with(invoice("i2", "INV-2"), "discount", -5), "amount is invalid"},
        {"invoice status Paid", row_command("invoiceSetStatus", "i1", "Paid"), "ok"},
        {"invoice status Unbilled", row_command("invoiceSetStatus", "i1", "Unbilled"),
         "status is invalid"},
        {"invoice remove missing", row_command("invoiceRemove", "i404"), "NOT_FOUND invoice"},
    };
    expect_matter(cases);
    EXPECT_EQ(last_["error"]["entity"], "invoice");
    ASSERT_EQ(matter(row_command("invoiceSetStatus", "i1", "Overdue")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "invoice.statusSet");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"id", "i1"}, {"status", "Overdue"}}));

    // Stored as sent: the total is not recomputed from quantity and rate.
    EXPECT_EQ(text("SELECT quantity || '|' || rate || '|' || total_amount || '|' || status FROM "
                   "billing_entries WHERE id='b1'"),
              "2.5|4000.0|9999.5|Billed");
    EXPECT_EQ(text("SELECT entry_date FROM billing_entries WHERE id='b1'"), "2024-02-29");
    EXPECT_EQ(text("SELECT status || '|' || tax_rate FROM invoices WHERE id='i1'"), "Overdue|18.0");

    // Another matter's rows are not this matter's: neither changed nor removed. Invoice
    // numbers are unique across the workspace.
    const std::string before = text("SELECT group_concat(id || status) FROM billing_entries");
    EXPECT_EQ(matter(row_command("billingEntryRemove", "b1"), "m2"), "NOT_FOUND billingEntry");
    EXPECT_EQ(matter(row_command("billingEntrySetStatus", "b1", "Paid"), "m2"),
              "NOT_FOUND billingEntry");
    EXPECT_EQ(
        matter(with(row_command("billingEntrySetDate", "b1"), "entry_date", "2024-03-01"), "m2"),
        "NOT_FOUND billingEntry");
    EXPECT_EQ(matter(row_command("invoiceRemove", "i1"), "m2"), "NOT_FOUND invoice");
    EXPECT_EQ(matter(row_command("invoiceSetStatus", "i1", "Sent"), "m2"), "NOT_FOUND invoice");
    EXPECT_EQ(matter(invoice("i3", "INV-1"), "m2"), "PERSISTENCE_ERROR");
    EXPECT_EQ(matter(entry("b9"), "gone"), "PERSISTENCE_ERROR");
    EXPECT_EQ(text("SELECT group_concat(id || status) FROM billing_entries"), before);

    ASSERT_EQ(matter(row_command("billingEntryRemove", "b1")), "ok");
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "billingEntry.removed");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"id", "b1"}}));
    ASSERT_EQ(matter(row_command("invoiceRemove", "i1")), "ok");
    EXPECT_EQ(text("SELECT count(*) FROM invoices"), "0");
}

// A number sent as its series takes the next serial of the workspace's counter: per series
// and financial year, and never again after a void or a deletion.
TEST_F(Domain, InvoiceNumbersComeFromTheSeriesCounter) {
    auto in_series = [&](const std::string& id, const std::string& series, const char* issued,
                         const std::string& m = "m1") {
        const std::string answer = matter(with(invoice(id, series), "issue_date", issued), m);
        if (answer != "ok") return answer;
        EXPECT_EQ(last_["ok"]["data"]["id"], id);
        return last_["ok"]["data"]["invoiceNumber"].get<std::string>();
    };
    EXPECT_EQ(in_series("i1", "INV/2026-27/", "2026-04-01"), "INV/2026-27/0001");
    EXPECT_EQ(in_series("i2", "INV/2026-27/", "2027-03-31", "m2"), "INV/2026-27/0002");
    EXPECT_EQ(in_series("i3", "INV/2027-28/", "2027-04-01"), "INV/2027-28/0001");
    EXPECT_EQ(in_series("i4", "AK/2026-27/", "2026-12-17"), "AK/2026-27/0001");
    ASSERT_EQ(matter(row_command("invoiceSetStatus", "i2", "Void"), "m2"), "ok");
    ASSERT_EQ(matter(row_command("invoiceRemove", "i1")), "ok");
    EXPECT_EQ(in_series("i5", "INV/2026-27/", "2026-12-17"), "INV/2026-27/0003");
    // A number taken outside the counter is stepped over; a full number of a series must lie
    // beyond every serial given.
    ASSERT_EQ(matter(with(invoice("i6", "INV/2026-27/0004"), "issue_date", "2026-12-18")), "ok");
    EXPECT_EQ(in_series("i7", "INV/2026-27/", "2026-12-19"), "INV/2026-27/0005");
    EXPECT_EQ(in_series("i8", "INV/2026-27/0001", "2026-12-19"), "invoiceNumber was already given");
    EXPECT_EQ(in_series("i8", "INV/2025-26/", "2026-12-19"),
              "invoiceNumber does not match the financial year of issueDate");
    EXPECT_EQ(in_series("i8", "INV/2026-28/", "2026-12-19"), "invoiceNumber is invalid");
    EXPECT_EQ(in_series("i8", "IN V/2026-27/", "2026-12-19"), "invoiceNumber is invalid");
    EXPECT_EQ(text("SELECT group_concat(series || last_serial, ',') FROM (SELECT * FROM "
                   "invoice_serials ORDER BY series)"),
              "AK/2026-27/1,INV/2026-27/5,INV/2027-28/1");
    EXPECT_EQ(text("SELECT invoice_number || '|' || status FROM invoices WHERE id='i2'"),
              "INV/2026-27/0002|Void");
}

// JSON carries no NaN or infinity, so only a payload built in code reaches these checks.
TEST_F(Domain, NonFiniteNumbersAreRefusedByTheHandlers) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto refused = [&](HandlerResult r) { return r.ok() ? std::string("ok") : r.error().text; };
    auto billing = [&](double q, double r, double t) {
        BillingEntryCreate e{.id = "b1",
                             .matter_id = "m1",
                             .description = "Court fee",
                             .entry_type = "Expense",
                             .quantity = q,
                             .rate = r,
                             .total_amount = t,
                             .entry_date = "2024-03-01",
                             .status = "Unbilled"};
        return refused(execute_clients_billing_command(w.db(), RepositoryCommand{e}));
    };
    auto invoice_of = [&](double t, double d, double b) {
        InvoiceCreate i{.id = "i1",
                        .matter_id = "m1",
                        .invoice_number = "INV-9",
                        .issue_date = "2024-04-01",
                        .due_date = "2024-04-30",
                        .tax_rate = t,
                        .discount = d,
                        .total_billed = b,
                        .status = "Sent"};
        return refused(execute_clients_billing_command(w.db(), RepositoryCommand{i}));
    };
    auto node = [&](double x, double y) {
        ManualGraphAddNode n{.id = "n1",
                             .matter_id = "m1",
                             .node_type = "person",
                             .label = "Witness",
                             .summary = "",
                             .details = "",
                             .x = x,
                             .y = y};
        return refused(execute_settings_graph_command(w.db(), RepositoryCommand{n}));
    };
    EXPECT_EQ(billing(nan, 1, 1), "amount is invalid");
    EXPECT_EQ(billing(1, inf, 1), "amount is invalid");
    EXPECT_EQ(billing(1, 1, -inf), "amount is invalid");
    EXPECT_EQ(invoice_of(nan, 0, 1), "amount is invalid");
    EXPECT_EQ(invoice_of(0, 0, inf), "amount is invalid");
    EXPECT_EQ(node(0, inf), "node position is invalid");
    EXPECT_EQ(node(nan, 0), "node position is invalid");
    EXPECT_EQ(node(-inf, 1), "node position is invalid");
    EXPECT_EQ(text("SELECT (SELECT count(*) FROM billing_entries) + (SELECT count(*) FROM "
                   "invoices) + (SELECT count(*) FROM manual_graph_nodes)"),
              "0");
}

Json setting(const std::string& key, Json value) {
    return {{"type", "settingSet"}, {"key", key}, {"value", std::move(value)}};
}
Json node(const std::string& id) {
    return {{"type", "manualGraphAddNode"},
            {"id", id},
            {"node_type", "person"},
            {"label", "Complainant"},
            {"summary", ""},
            {"details", ""},
            {"x", -250.5},
            {"y", 0}};
}
Json edge(const std::string& id, const std::string& source, const std::string& target,
          const std::string& type = "accuses") {
    return {{"type", "manualGraphAddEdge"}, {"id", id},    {"source_node_id", source},
            {"target_node_id", target},     {"label", ""}, {"relationship_type", type}};
}

TEST_F(Domain, SettingsAndTheManualGraph) {
    const std::string big(10001, 'v');
    const Case settings[] = {
        {"theme, empty", setting("theme", ""), "ok"},
        {"theme replaced", setting("theme", "dark"), "ok"},
        {"value of 10000 bytes", setting("lawyerName", std::string(10000, 'v')), "ok"},
        {"value of 10001 bytes", setting("barEnrollment", big), "value is too large"},
        {"other letter case, large value", setting("Theme", big), "setting key is not allowed"},
        {"workspace identity", setting("__pelmiran_workspace_uuid", "x"),
         "setting key is not allowed"},
        {"trailing blank", setting("defaultJurisdiction ", "Maharashtra"),
         "setting key is not allowed"},
        {"jurisdiction", setting("defaultJurisdiction", "Maharashtra"), "ok"},
        {"invoice prefix", setting("invoicePrefix", "AK"), "ok"},
        {"AI features", setting("aiFeatures", "local_only"), "ok"},
        {"client tax details", setting("clientTax:c1", "{}"), "ok"},
        {"invoice record", setting("invoiceRecord:i1", "{}"), "ok"},
        {"prefix alone", setting("clientTax:", "{}"), "setting key is not allowed"},
        {"prefix of no record", setting("matterTax:m1", "{}"), "setting key is not allowed"},
    };
    expect_workspace(settings);
    EXPECT_EQ(text("SELECT group_concat(key || '=' || length(value), ',') FROM (SELECT * FROM "
                   "app_settings ORDER BY key)"),
              "__pelmiran_workspace_uuid=36,aiFeatures=10,clientTax:c1=2,defaultJurisdiction=11,"
              "invoicePrefix=2,invoiceRecord:i1=2,lawyerName=10000,theme=4");
    EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='theme'"), "dark");
    ASSERT_EQ(workspace(setting("theme", "light")), "ok");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"key", "theme"}}));
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "setting.set");

    const Case graph[] = {
        {"node", node("n1"), "ok"},
        {"summary of 100000 bytes", with(node("n2"), "summary", std::string(100000, 's')), "ok"},
        {"summary of 100001 bytes", with(node("n3"), "summary", std::string(100001, 's')),
         "summary is too large"},
        {"details of 100001 bytes", with(node("n3"), "details", std::string(100001, 'd')),
         "details is too large"},
        {"blank node type", with(node("n3"), "node_type", " "), "nodeType is invalid"},
        {"label of 10001 bytes", with(node("n3"), "label", big), "label is invalid"},
        {"existing node", node("n1"), "PERSISTENCE_ERROR"},
        {"edge to itself, large label", with(edge("e1", "n1", "n1"), "label", big),
         "graph edge cannot reference itself"},
        {"blank source", edge("e1", "", "n1"), "sourceNodeId is invalid"},
        {"blank target", edge("e1", "n1", "\n"), "targetNodeId is invalid"},
        {"blank relationship", edge("e1", "n1", "n2", ""), "relationshipType is invalid"},
        {"label of 10001 bytes", with(edge("e1", "n1", "n2"), "label", big), "label is too large"},
        {"label of 10000 bytes", with(edge("e1", "n1", "n2"), "label", std::string(10000, 'l')),
         "ok"},
        {"nodes that do not exist", edge("e2", "ghost-a", "ghost-b"), "ok"},
        {"same nodes and relationship", edge("e3", "n1", "n2"), "PERSISTENCE_ERROR"},
        {"same nodes, other relationship", edge("e3", "n1", "n2", "witnessed"), "ok"},
    };
    expect_matter(graph);
    EXPECT_EQ(last_["ok"]["data"], (Json{{"id", "e3"}}));
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "manualGraph.edgeAdded");
    EXPECT_EQ(text("SELECT x || '|' || y FROM manual_graph_nodes WHERE id='n1'"), "-250.5|0.0");
    EXPECT_EQ(matter(node("n9"), "gone"), "PERSISTENCE_ERROR");
}

Json brief(const std::string& summary) {
    return {{"type", "matterBriefSave"},        {"summary", summary},
            {"current_status", "Bail granted"}, {"active_risks", Json::array()},
            {"open_questions", Json::array()},  {"research_summary", ""}};
}

TEST_F(Domain, TheBriefIsSavedWholeAndReplaced) {
    const std::string over(100001, 's');
    const Json large_list = Json::array({std::string(100000, 'r')});  // 100,004 bytes written
    const Case cases[] = {
        {"summary of 100001 bytes", brief(over), "summary is too large"},
        {"status and research too long",
         with(with(brief(""), "current_status", over), "research_summary", over),
         "currentStatus is too large"},
        {"research too long", with(brief(""), "research_summary", over),
         "researchSummary is too large"},
        {"risks null", with(brief(""), "active_risks", nullptr),
         "brief risks and questions must be arrays"},
        {"questions an object", with(brief(""), "open_questions", Json::object()),
         "brief risks and questions must be arrays"},
        {"questions a text", with(brief(""), "open_questions", "[]"),
         "brief risks and questions must be arrays"},
        {"both lists too large",
         with(with(brief(""), "active_risks", large_list), "open_questions", large_list),
         "activeRisks is too large"},
        {"questions too large", with(brief(""), "open_questions", large_list),
         "openQuestions is too large"},
        {"empty summary, empty lists", brief(""), "ok"},
    };
    expect_matter(cases);
    EXPECT_EQ(last_["ok"]["event"]["eventType"], "matterBrief.saved");
    EXPECT_EQ(last_["ok"]["data"], (Json{{"matterId", "m1"}}));
    EXPECT_EQ(text("SELECT summary || '|' || active_risks_json || '|' || open_questions_json || "
                   "'|' || research_summary FROM matter_briefs WHERE matter_id='m1'"),
              "|[]|[]|");
    EXPECT_EQ(text("SELECT updated_at IS NOT NULL FROM matter_briefs"), "1");

    // The second save replaces every column and stamps the time anew.
    ASSERT_TRUE(w.db().exec("UPDATE matter_briefs SET updated_at='2000-01-01 00:00:00'").ok());
    Json second = brief(std::string(100000, 'S'));
    second["current_status"] = "Charge sheet filed";
    second["active_risks"] = Json::array({Json{{"risk", "delay"}, {"level", 2}}, "witness"});
    second["open_questions"] = Json::array({1.5, nullptr});
    second["research_summary"] = "Bail jurisprudence";
    ASSERT_EQ(matter(second), "ok");
    EXPECT_EQ(text("SELECT length(summary) || '|' || current_status || '|' || active_risks_json "
                   "|| '|' || open_questions_json || '|' || research_summary || '|' || "
                   "(updated_at > '2000-01-01 00:00:00') FROM matter_briefs WHERE matter_id='m1'"),
              R"(100000|Charge sheet filed|[{"level":2,"risk":"delay"},"witness"]|[1.5,null]|)"
              R"(Bail jurisprudence|1)");
    EXPECT_EQ(text("SELECT count(*) FROM matter_briefs"), "1");
    EXPECT_EQ(matter(brief("x"), "gone"), "PERSISTENCE_ERROR");
}

}  // namespace
}  // namespace pelmiran::repositories
