CREATE TABLE IF NOT EXISTS ui_audit_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry_json TEXT NOT NULL,
    recorded_at TEXT NOT NULL DEFAULT (datetime('now', 'utc'))
);
