CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    path TEXT UNIQUE NOT NULL,
    name TEXT NOT NULL,
    extension TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    fingerprint TEXT NOT NULL,
    needs_ocr INTEGER CHECK(needs_ocr IN (0, 1)) DEFAULT 0,
    ingested_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY (matter_id) REFERENCES matters(id) ON DELETE CASCADE
);
