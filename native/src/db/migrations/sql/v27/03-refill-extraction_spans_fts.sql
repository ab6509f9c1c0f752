INSERT INTO extraction_spans_fts(rowid, text, matter_id, document_id, document_version_id, page,
    paragraph, source_hash, span_id, matter_key)
SELECT s.id, s.text, s.matter_id, s.document_id, s.document_version_id, s.page, s.paragraph,
    s.source_hash, s.id, lower(hex(s.matter_id))
FROM extraction_spans s
JOIN document_versions dv ON dv.id = s.document_version_id
WHERE dv.lifecycle_state != 'tombstoned'
ORDER BY s.id;
