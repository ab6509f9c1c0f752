INSERT OR IGNORE INTO audit_events (event_id, matter_id, actor_type, event_type, entity_type, entity_id, payload_json, event_version)
SELECT 'audit:extraction-backfill:' || dv.id, d.matter_id, 'system', 'document.extractionBackfilled', 'document-version', dv.id,
       json_object('extractionGenerationId', dv.extraction_generation_id,
                   'extractionVersion', dv.extraction_version,
                   'extractionCompletionDigest', dv.extraction_completion_digest,
                   'extractionRevision', dv.extraction_revision),
       1
FROM document_versions dv
JOIN documents d ON d.id = dv.document_id
WHERE dv.id = ?1
