CREATE TABLE IF NOT EXISTS document_recognised_pages (
    document_version_id TEXT NOT NULL,
    extraction_generation_id TEXT NOT NULL,
    page INTEGER NOT NULL CHECK(page > 0),
    ocr_languages TEXT NOT NULL,
    text TEXT NOT NULL DEFAULT '',
    confidence INTEGER CHECK(confidence IS NULL OR confidence BETWEEN 0 AND 100),
    note TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    PRIMARY KEY(document_version_id, page),
    FOREIGN KEY(document_version_id) REFERENCES document_versions(id) ON DELETE CASCADE
);
