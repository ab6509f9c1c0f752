ALTER TABLE evidence RENAME TO evidence_v14_legacy;
CREATE TABLE evidence (
    id TEXT PRIMARY KEY,
    matter_id TEXT NOT NULL,
    document_id TEXT,
    source_snapshot_id TEXT,
    exhibit_number TEXT,
    description TEXT NOT NULL,
    admissibility_status TEXT CHECK(admissibility_status IN ('unmarked', 'marked', 'proved', 'objected')) DEFAULT 'unmarked',
    FOREIGN KEY(matter_id) REFERENCES matters(id) ON DELETE CASCADE,
    FOREIGN KEY(document_id) REFERENCES documents(id) ON DELETE SET NULL,
    FOREIGN KEY(source_snapshot_id) REFERENCES source_snapshots(id) ON DELETE SET NULL
);
INSERT INTO evidence (id, matter_id, document_id, source_snapshot_id, exhibit_number, description, admissibility_status)
SELECT id, matter_id, document_id, source_snapshot_id, exhibit_number, description,
       CASE WHEN admissibility_status IN ('unmarked', 'marked', 'proved', 'objected') THEN admissibility_status ELSE 'unmarked' END
FROM evidence_v14_legacy;
DROP TABLE evidence_v14_legacy;
