/*
 * Describes how rows for clients, billing, invoices, settings and the manual graph become JSON
 * members. Each entry pairs the page's member name with a SQL expression and a read mode, and each
 * accessor turns its table into one RecordSpec kept for the life of the program. No amounts are
 * computed here: they are read as stored.
 */
#include "repositories/queries/workspace_records.h"

namespace pelmiran::repositories::queries {
namespace {

using enum Read;

// Contact details that are null in the row are turned into '' by SQL, so they can be read as plain
// Text like the name.
constexpr Member kClient[] = {
    {"id", "id", Text},
    {"name", "name", Text},
    {"email", "COALESCE(email, '')", Text},
    {"phone", "COALESCE(phone, '')", Text},
    {"company", "COALESCE(company, '')", Text},
    {"address", "COALESCE(address, '')", Text},
    {"createdAt", "created_at", Text},
};

// totalAmount is its own column, not quantity times rate worked out on reading; a row storing 2,
// 100 and 150 yields 150.
constexpr Member kBillingEntry[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"description", "description", Text},
    {"entryType", "entry_type", Text},
    {"quantity", "quantity", Number},
    {"rate", "rate", Number},
    {"totalAmount", "total_amount", Number},
    {"entryDate", "entry_date", Text},
    {"status", "status", Text},
    {"createdAt", "created_at", Text},
};

// The tax rate and discount are delivered beside totalBilled and are not applied to it here.
constexpr Member kInvoice[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"invoiceNumber", "invoice_number", Text},
    {"issueDate", "issue_date", Text},
    {"dueDate", "due_date", Text},
    {"taxRate", "tax_rate", Number},
    {"discount", "discount", Number},
    {"totalBilled", "total_billed", Number},
    {"status", "status", Text},
    {"createdAt", "created_at", Text},
};

// The value as stored: the page parses what it needs.
constexpr Member kSetting[] = {
    {"key", "key", Text},
    {"value", "value", Text},
};

constexpr Member kManualGraphNode[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"nodeType", "node_type", Text},
    {"label", "label", Text},
    {"summary", "summary", Text},
    {"details", "details", Text},
    {"x", "x", Number},
    {"y", "y", Number},
    {"createdAt", "created_at", Text},
};

// An edge carries only the identifiers of its two nodes, so drawing it needs the node records as
// well.
constexpr Member kManualGraphEdge[] = {
    {"id", "id", Text},
    {"matterId", "matter_id", Text},
    {"sourceNodeId", "source_node_id", Text},
    {"targetNodeId", "target_node_id", Text},
    {"relationshipType", "relationship_type", Text},
    {"label", "label", Text},
    {"createdAt", "created_at", Text},
};

}  // namespace

// Initialised once, on first use, even when threads call it together.
const RecordSpec& client_record() {
    static const RecordSpec spec(kClient);
    return spec;
}
const RecordSpec& billing_entry_record() {
    static const RecordSpec spec(kBillingEntry);
    return spec;
}
const RecordSpec& invoice_record() {
    static const RecordSpec spec(kInvoice);
    return spec;
}
const RecordSpec& setting_record() {
    static const RecordSpec spec(kSetting);
    return spec;
}
const RecordSpec& manual_graph_node_record() {
    static const RecordSpec spec(kManualGraphNode);
    return spec;
}
const RecordSpec& manual_graph_edge_record() {
    static const RecordSpec spec(kManualGraphEdge);
    return spec;
}

}  // namespace pelmiran::repositories::queries
