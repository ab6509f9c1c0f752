CREATE TABLE IF NOT EXISTS domain_revisions (
    scope_type TEXT NOT NULL CHECK(scope_type IN ('matter', 'workspace')),
    scope_id TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 0 CHECK(revision >= 0),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    PRIMARY KEY(scope_type, scope_id)
);
CREATE TABLE IF NOT EXISTS issues (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'candidate' CHECK(status IN ('candidate', 'open', 'resolved', 'deferred', 'superseded')),
    parent_issue_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(parent_issue_id) REFERENCES issues(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS matter_claims (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    issue_id TEXT,
    text TEXT NOT NULL,
    asserting_party TEXT NOT NULL DEFAULT '',
    classification TEXT NOT NULL CHECK(classification IN ('document-backed', 'user-confirmed', 'client-allegation', 'opponent-allegation', 'admitted', 'disputed', 'inferred', 'contradicted', 'missing')),
    status TEXT NOT NULL DEFAULT 'candidate' CHECK(status IN ('candidate', 'accepted', 'withdrawn', 'superseded')),
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(issue_id) REFERENCES issues(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS legal_propositions (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    issue_id TEXT,
    revision INTEGER NOT NULL DEFAULT 0 CHECK(revision >= 0),
    text TEXT NOT NULL,
    jurisdiction TEXT NOT NULL DEFAULT '',
    effective_date TEXT,
    status TEXT NOT NULL DEFAULT 'candidate' CHECK(status IN ('candidate', 'researched', 'support-checked', 'accepted', 'superseded')),
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(issue_id) REFERENCES issues(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS document_versions (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL,
    version_number INTEGER NOT NULL CHECK(version_number > 0),
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    extension TEXT NOT NULL,
    size_bytes INTEGER NOT NULL CHECK(size_bytes >= 0),
    fingerprint TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    needs_ocr INTEGER NOT NULL DEFAULT 0 CHECK(needs_ocr IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(document_id) REFERENCES documents(id) ON DELETE CASCADE,
    UNIQUE(document_id, version_number)
);
CREATE TABLE IF NOT EXISTS sources (
    id TEXT PRIMARY KEY,
    matter_id TEXT,
    kind TEXT NOT NULL CHECK(kind IN ('matter-document', 'official-legal', 'licensed-legal', 'approved-aggregator', 'legal-commentary', 'user-statement', 'firm-knowledge', 'manual')),
    document_id TEXT,
    title TEXT NOT NULL,
    canonical_locator TEXT NOT NULL DEFAULT '',
    publisher TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(document_id) REFERENCES documents(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS source_snapshots (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    document_version_id TEXT,
    locator_json TEXT NOT NULL DEFAULT '{}',
    content_hash TEXT NOT NULL,
    canonical_url TEXT,
    captured_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(source_id) REFERENCES sources(id) ON DELETE CASCADE,
    FOREIGN KEY(document_version_id) REFERENCES document_versions(id) ON DELETE RESTRICT
);
CREATE TABLE IF NOT EXISTS artefacts (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('legal-draft', 'research-memo', 'chronology-synopsis')),
    title TEXT NOT NULL,
    current_version_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(current_version_id) REFERENCES artefact_versions(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS artefact_versions (
    id TEXT PRIMARY KEY,
    artefact_id TEXT NOT NULL,
    version_number INTEGER NOT NULL CHECK(version_number > 0),
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    content_format TEXT NOT NULL CHECK(content_format IN ('html', 'text')),
    word_count INTEGER NOT NULL CHECK(word_count >= 0),
    content_hash TEXT NOT NULL,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    created_by TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(artefact_id) REFERENCES artefacts(id) ON DELETE CASCADE,
    UNIQUE(artefact_id, version_number)
);
CREATE TABLE IF NOT EXISTS reviews (
    id TEXT PRIMARY KEY,
    artefact_version_id TEXT NOT NULL,
    reviewer_id TEXT,
    reviewer_email TEXT,
    status TEXT NOT NULL CHECK(status IN ('pending', 'changes-requested', 'approved', 'rejected')),
    findings_json TEXT NOT NULL DEFAULT '[]',
    note TEXT NOT NULL DEFAULT '',
    submitted_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    decided_at TEXT,
    decision_of_review_id TEXT,
    FOREIGN KEY(artefact_version_id) REFERENCES artefact_versions(id) ON DELETE CASCADE,
    FOREIGN KEY(decision_of_review_id) REFERENCES reviews(id) ON DELETE RESTRICT,
    UNIQUE(id, artefact_version_id)
);
CREATE TABLE IF NOT EXISTS approvals (
    id TEXT PRIMARY KEY,
    review_id TEXT NOT NULL,
    artefact_version_id TEXT NOT NULL,
    approved_by TEXT NOT NULL,
    decision TEXT NOT NULL CHECK(decision IN ('approved', 'rejected')),
    decided_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(review_id, artefact_version_id) REFERENCES reviews(id, artefact_version_id) ON DELETE CASCADE,
    FOREIGN KEY(artefact_version_id) REFERENCES artefact_versions(id) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_audit_events_command_id ON audit_events(command_id) WHERE command_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_audit_events_matter_revision ON audit_events(matter_id, revision) WHERE matter_id IS NOT NULL AND revision IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_issues_matter ON issues(matter_id);
CREATE INDEX IF NOT EXISTS idx_matter_claims_matter ON matter_claims(matter_id);
CREATE INDEX IF NOT EXISTS idx_legal_propositions_matter ON legal_propositions(matter_id);
CREATE INDEX IF NOT EXISTS idx_sources_matter ON sources(matter_id);
CREATE INDEX IF NOT EXISTS idx_source_snapshots_source ON source_snapshots(source_id);
CREATE INDEX IF NOT EXISTS idx_artefacts_matter ON artefacts(matter_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_reviews_one_decision ON reviews(decision_of_review_id) WHERE decision_of_review_id IS NOT NULL;
