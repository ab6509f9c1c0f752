CREATE TABLE IF NOT EXISTS research_notes (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    content TEXT NOT NULL,
    citations_json TEXT,
    source TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
