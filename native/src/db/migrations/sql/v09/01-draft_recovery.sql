CREATE TABLE IF NOT EXISTS draft_recovery (
    scope_key TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    saved_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
