CREATE INDEX IF NOT EXISTS idx_extraction_spans_matter_version
    ON extraction_spans(matter_id, document_version_id, ordinal);
