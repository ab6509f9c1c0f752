CREATE TABLE IF NOT EXISTS matter_intelligence_bundles (
    bundle_digest TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    artefact_id TEXT NOT NULL,
    artefact_version_id TEXT NOT NULL UNIQUE,
    review_id TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL DEFAULT (datetime('now','utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE RESTRICT,
    FOREIGN KEY(artefact_id) REFERENCES artefacts(id) ON DELETE RESTRICT,
    FOREIGN KEY(artefact_version_id) REFERENCES artefact_versions(id) ON DELETE RESTRICT,
    FOREIGN KEY(review_id) REFERENCES reviews(id) ON DELETE RESTRICT
);
CREATE TEMP TABLE v17_artefact_versions AS SELECT * FROM artefact_versions;
CREATE TEMP TABLE v17_artefact_current AS SELECT id, current_version_id FROM artefacts;
CREATE TEMP TABLE v17_reviews AS SELECT * FROM reviews;
CREATE TEMP TABLE v17_approvals AS SELECT * FROM approvals;
CREATE TEMP TABLE v17_matter_intelligence_bundles AS SELECT * FROM matter_intelligence_bundles;
CREATE TABLE artefacts_v17_new (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('legal-draft', 'research-memo', 'chronology-synopsis', 'matter-intelligence')),
    title TEXT NOT NULL,
    current_version_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(current_version_id) REFERENCES artefact_versions(id) ON DELETE SET NULL
);
INSERT INTO artefacts_v17_new (id, matter_id, kind, title, current_version_id, created_at, updated_at)
SELECT id, matter_id, kind, title, NULL, created_at, updated_at FROM artefacts;
DELETE FROM matter_intelligence_bundles;
DROP TABLE artefacts;
ALTER TABLE artefacts_v17_new RENAME TO artefacts;
CREATE INDEX idx_artefacts_matter ON artefacts(matter_id);
INSERT INTO artefact_versions SELECT * FROM v17_artefact_versions;
UPDATE artefacts SET current_version_id = (
    SELECT saved.current_version_id FROM v17_artefact_current saved WHERE saved.id = artefacts.id);
INSERT INTO reviews SELECT * FROM v17_reviews;
INSERT INTO approvals SELECT * FROM v17_approvals;
INSERT INTO matter_intelligence_bundles SELECT * FROM v17_matter_intelligence_bundles;
DROP TABLE v17_artefact_versions;
DROP TABLE v17_artefact_current;
DROP TABLE v17_reviews;
DROP TABLE v17_approvals;
DROP TABLE v17_matter_intelligence_bundles;
CREATE UNIQUE INDEX IF NOT EXISTS idx_document_versions_extraction_generation ON document_versions(extraction_generation_id) WHERE extraction_generation_id IS NOT NULL;
