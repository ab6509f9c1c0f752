INSERT OR IGNORE INTO domain_revisions(scope_type, scope_id, revision)
SELECT 'matter', id, 0 FROM matters;
UPDATE documents SET created_at = COALESCE(created_at, ingested_at, datetime('now', 'utc'));
UPDATE documents SET kind = 'source' WHERE kind NOT IN ('source', 'draft', 'filing', 'correspondence', 'other');
INSERT OR IGNORE INTO document_versions (id, document_id, version_number, path, name, extension, size_bytes, fingerprint, mime_type, needs_ocr, created_at)
SELECT 'legacy-document-version:' || id, id, 1, path, name, extension, MAX(size_bytes, 0), fingerprint,
       CASE lower(extension)
           WHEN 'pdf' THEN 'application/pdf'
           WHEN 'txt' THEN 'text/plain'
           WHEN 'docx' THEN 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
           ELSE 'application/octet-stream'
       END,
       COALESCE(needs_ocr, 0), COALESCE(ingested_at, datetime('now', 'utc'))
FROM documents;
INSERT OR IGNORE INTO sources (id, matter_id, kind, document_id, title, canonical_locator, publisher, created_at)
SELECT 'legacy-document-source:' || id, matter_id, 'matter-document', id, name, path, '', COALESCE(ingested_at, datetime('now', 'utc'))
FROM documents;
INSERT OR IGNORE INTO source_snapshots (id, source_id, document_version_id, locator_json, content_hash, captured_at)
SELECT 'legacy-document-snapshot:' || id, 'legacy-document-source:' || id, 'legacy-document-version:' || id, '{}', fingerprint, COALESCE(ingested_at, datetime('now', 'utc'))
FROM documents;
UPDATE documents SET current_version_id = 'legacy-document-version:' || id;
INSERT OR IGNORE INTO artefacts (id, matter_id, kind, title, created_at, updated_at)
SELECT 'legacy-draft-artefact:' || d.matter_id, d.matter_id, 'legal-draft',
       COALESCE((SELECT latest.title FROM draft_versions latest
                 WHERE latest.matter_id = d.matter_id
                 ORDER BY latest.version_number DESC, latest.saved_at DESC, latest.id DESC
                 LIMIT 1), 'Legal draft'),
       MIN(COALESCE(d.saved_at, datetime('now', 'utc'))),
       MAX(COALESCE(d.saved_at, datetime('now', 'utc')))
FROM draft_versions d
GROUP BY d.matter_id;
INSERT OR IGNORE INTO artefact_versions (id, artefact_id, version_number, title, content, content_format, word_count, content_hash, metadata_json, created_by, created_at)
SELECT 'legacy-draft-version:' || id, 'legacy-draft-artefact:' || matter_id,
       ROW_NUMBER() OVER (PARTITION BY matter_id ORDER BY version_number, saved_at, id),
       title, content, 'text', MAX(word_count, 0), 'legacy-draft:' || lower(hex(content)), '{}', NULL,
       COALESCE(saved_at, datetime('now', 'utc'))
FROM draft_versions;
UPDATE artefacts SET current_version_id = (
    SELECT v.id FROM artefact_versions v
    WHERE v.artefact_id = artefacts.id
    ORDER BY v.version_number DESC
    LIMIT 1)
WHERE kind = 'legal-draft';
