CREATE INDEX IF NOT EXISTS idx_documents_matter ON documents(matter_id);
