DROP TABLE IF EXISTS extraction_spans_fts;
