UPDATE document_versions
SET extraction_generation_id = ?2,
    extraction_version = 'native-v1',
    extraction_completion_digest = ?3,
    extraction_revision = 1
WHERE id = ?1
