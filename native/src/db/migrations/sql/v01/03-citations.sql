CREATE TABLE IF NOT EXISTS citations (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    document_id TEXT,
    section TEXT NOT NULL,
    act TEXT NOT NULL,
    status TEXT CHECK(status IN ('active', 'transitional', 'repealed', 'unverified', 'mapping-suggested', 'verified')) DEFAULT 'active',
    equivalent TEXT,
    change_note TEXT,
    source_reference TEXT,
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY (document_id) REFERENCES documents(id) ON DELETE SET NULL
);
