CREATE TABLE invoices_v22 (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    invoice_number TEXT UNIQUE NOT NULL,
    issue_date TEXT NOT NULL,
    due_date TEXT NOT NULL,
    tax_rate REAL DEFAULT 0.0,
    discount REAL DEFAULT 0.0,
    total_billed REAL NOT NULL,
    status TEXT CHECK(status IN ('Draft', 'Sent', 'Paid', 'Overdue', 'Void')) DEFAULT 'Draft',
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
