CREATE INDEX IF NOT EXISTS idx_audit_events_matter ON audit_events(matter_id, created_at DESC);
