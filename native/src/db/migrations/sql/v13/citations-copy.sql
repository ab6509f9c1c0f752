INSERT INTO citations (id, matter_id, document_id, section, act, status, equivalent, change_note, source_reference, created_at)
SELECT id, matter_id, document_id, section, act,
       CASE WHEN status IN ('active', 'transitional', 'repealed', 'unverified', 'mapping-suggested', 'verified') THEN status ELSE 'unverified' END,
       equivalent, change_note, {source_reference}, created_at
FROM citations_v12;
DROP TABLE citations_v12;
CREATE INDEX idx_citations_lookup ON citations(matter_id, act, section);
