UPDATE document_versions
SET source_hash = COALESCE(source_hash, fingerprint),
    custody_path = COALESCE(custody_path, path);
CREATE UNIQUE INDEX IF NOT EXISTS idx_document_versions_document_hash ON document_versions(document_id, source_hash) WHERE source_hash IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_document_versions_source_hash ON document_versions(source_hash);
CREATE TABLE IF NOT EXISTS extraction_spans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    matter_id TEXT NOT NULL,
    document_id TEXT NOT NULL,
    document_version_id TEXT NOT NULL,
    ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
    page INTEGER NOT NULL CHECK(page > 0),
    paragraph INTEGER CHECK(paragraph IS NULL OR paragraph > 0),
    source_hash TEXT NOT NULL,
    text TEXT NOT NULL,
    start_offset INTEGER NOT NULL CHECK(start_offset >= 0),
    end_offset INTEGER NOT NULL CHECK(end_offset >= start_offset),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE RESTRICT,
    FOREIGN KEY(document_id) REFERENCES documents(id) ON DELETE RESTRICT,
    FOREIGN KEY(document_version_id) REFERENCES document_versions(id) ON DELETE RESTRICT,
    UNIQUE(document_version_id, ordinal)
);
CREATE INDEX IF NOT EXISTS idx_extraction_spans_version ON extraction_spans(document_version_id, ordinal);
CREATE INDEX IF NOT EXISTS idx_extraction_spans_matter ON extraction_spans(matter_id);
CREATE VIRTUAL TABLE IF NOT EXISTS extraction_spans_fts USING fts5(
    text,
    matter_id UNINDEXED,
    document_id UNINDEXED,
    document_version_id UNINDEXED,
    page UNINDEXED,
    paragraph UNINDEXED,
    source_hash UNINDEXED,
    span_id UNINDEXED,
    tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS document_import_journal (
    id TEXT PRIMARY KEY,
    operation TEXT NOT NULL CHECK(operation IN ('import','delete')),
    matter_id TEXT NOT NULL,
    document_id TEXT,
    document_version_id TEXT,
    source_path TEXT,
    staging_path TEXT,
    custody_path TEXT,
    source_hash TEXT,
    size_bytes INTEGER,
    stage TEXT NOT NULL CHECK(stage IN ('intent','staged','custody','finalized','rolled_back')),
    error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','utc'))
);
CREATE INDEX IF NOT EXISTS idx_document_import_journal_stage ON document_import_journal(stage);
CREATE TABLE IF NOT EXISTS document_jobs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK(kind IN ('extract')),
    document_version_id TEXT NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pending','running','completed','failed','cancelled')),
    progress INTEGER NOT NULL DEFAULT 0 CHECK(progress BETWEEN 0 AND 100),
    cancel_requested INTEGER NOT NULL DEFAULT 0 CHECK(cancel_requested IN (0,1)),
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    FOREIGN KEY(document_version_id) REFERENCES document_versions(id) ON DELETE RESTRICT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_document_jobs_active_extract ON document_jobs(document_version_id, kind) WHERE status IN ('pending','running');
CREATE TABLE IF NOT EXISTS document_review_queue (
    document_version_id TEXT PRIMARY KEY,
    reason TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'open' CHECK(status IN ('open','resolved','dismissed')),
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    resolved_at TEXT,
    FOREIGN KEY(document_version_id) REFERENCES document_versions(id) ON DELETE RESTRICT
);
CREATE TABLE IF NOT EXISTS backup_schedule (
    id INTEGER PRIMARY KEY CHECK(id=1),
    enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN (0,1)),
    interval_hours INTEGER NOT NULL DEFAULT 24 CHECK(interval_hours BETWEEN 1 AND 8760),
    last_started_at TEXT,
    last_completed_at TEXT,
    last_status TEXT,
    last_error TEXT,
    next_due_at TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now','utc'))
);
INSERT OR IGNORE INTO backup_schedule(id) VALUES (1);
DROP TRIGGER IF EXISTS document_versions_immutable_identity;
CREATE TRIGGER document_versions_immutable_identity
BEFORE UPDATE OF document_id, version_number, path, name, extension, size_bytes, fingerprint, mime_type, source_hash, custody_path, predecessor_version_id, created_at, finalized_at ON document_versions
WHEN OLD.finalized_at IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'finalized document version identity is immutable');
END;
DROP TRIGGER IF EXISTS extraction_spans_identity_guard;
CREATE TRIGGER extraction_spans_identity_guard
BEFORE INSERT ON extraction_spans
WHEN NOT EXISTS (
    SELECT 1 FROM document_versions dv
    JOIN documents d ON d.id = dv.document_id
    WHERE dv.id = NEW.document_version_id
      AND dv.document_id = NEW.document_id
      AND d.matter_id = NEW.matter_id
      AND dv.source_hash = NEW.source_hash
)
BEGIN
    SELECT RAISE(ABORT, 'extraction span identity does not match document version');
END;
