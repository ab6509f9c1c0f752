#pragma once
// The records of the workspace's clients and settings and of a matter's billing entries and
// invoices.
#include "repositories/queries/columns.h"

namespace pelmiran::repositories::queries {

const RecordSpec& client_record();
const RecordSpec& billing_entry_record();
const RecordSpec& invoice_record();
const RecordSpec& setting_record();

}  // namespace pelmiran::repositories::queries
