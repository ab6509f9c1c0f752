CREATE TABLE IF NOT EXISTS chronology (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    document_id TEXT,
    event_date TEXT NOT NULL,
    event_description TEXT NOT NULL,
    source_reference TEXT,
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE SET NULL
);
