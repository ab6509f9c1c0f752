CREATE TABLE IF NOT EXISTS matters (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    client_name TEXT,
    court TEXT,
    case_number TEXT,
    category TEXT,
    status TEXT CHECK(status IN ('Active', 'Disposed', 'Pending')) DEFAULT 'Active',
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    updated_at TEXT DEFAULT (datetime('now', 'utc'))
);
