SELECT ordinal, page, paragraph, start_offset, end_offset, text FROM extraction_spans
WHERE document_version_id = ?1
ORDER BY ordinal
