CREATE VIRTUAL TABLE extraction_spans_fts USING fts5(
    text,
    matter_id UNINDEXED,
    document_id UNINDEXED,
    document_version_id UNINDEXED,
    page UNINDEXED,
    paragraph UNINDEXED,
    source_hash UNINDEXED,
    span_id UNINDEXED,
    matter_key,
    tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co M*'''
);
