#pragma once
// The records of the workspace's clients and settings and of a matter's billing entries,
// invoices and hand-drawn graph.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

const RecordSpec& client_record();
const RecordSpec& billing_entry_record();
const RecordSpec& invoice_record();
const RecordSpec& setting_record();
const RecordSpec& manual_graph_node_record();
const RecordSpec& manual_graph_edge_record();

}  // namespace pelmiran::repositories::queries
