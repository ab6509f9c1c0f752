CREATE TABLE IF NOT EXISTS billing_entries (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    description TEXT NOT NULL,
    entry_type TEXT CHECK(entry_type IN ('Time', 'Expense', 'FlatFee')) NOT NULL,
    quantity REAL NOT NULL,
    rate REAL NOT NULL,
    total_amount REAL NOT NULL,
    entry_date TEXT NOT NULL,
    status TEXT CHECK(status IN ('Unbilled', 'Billed', 'Paid')) DEFAULT 'Unbilled',
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
