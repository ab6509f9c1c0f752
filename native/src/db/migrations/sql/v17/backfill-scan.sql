SELECT id, source_hash FROM document_versions
WHERE extraction_state IN ('complete', 'limited')
  AND (extraction_generation_id IS NULL OR extraction_completion_digest IS NULL OR extraction_revision = 0)
