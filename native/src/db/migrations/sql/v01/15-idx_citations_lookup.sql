CREATE INDEX IF NOT EXISTS idx_citations_lookup ON citations(matter_id, act, section);
