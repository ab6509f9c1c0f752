DROP INDEX IF EXISTS idx_citations_lookup;
ALTER TABLE citations RENAME TO citations_v14_legacy;
CREATE TABLE citations (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    legal_proposition_id TEXT,
    document_id TEXT,
    source_snapshot_id TEXT,
    section TEXT NOT NULL,
    act TEXT NOT NULL,
    status TEXT CHECK(status IN ('active', 'transitional', 'repealed', 'unverified', 'mapping-suggested', 'verified', 'rejected')) DEFAULT 'active',
    equivalent TEXT,
    change_note TEXT,
    source_reference TEXT,
    created_at TEXT DEFAULT (datetime('now', 'utc')),
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(legal_proposition_id) REFERENCES legal_propositions(id) ON DELETE SET NULL,
    FOREIGN KEY(document_id) REFERENCES documents(id) ON DELETE SET NULL,
    FOREIGN KEY(source_snapshot_id) REFERENCES source_snapshots(id) ON DELETE SET NULL
);
INSERT INTO citations (id, matter_id, legal_proposition_id, document_id, source_snapshot_id, section, act, status, equivalent, change_note, source_reference, created_at)
SELECT id, matter_id, legal_proposition_id, document_id, source_snapshot_id, section, act, status, equivalent, change_note, source_reference, created_at
FROM citations_v14_legacy;
DROP TABLE citations_v14_legacy;
CREATE INDEX idx_citations_lookup ON citations(matter_id, act, section);
